#!/usr/bin/python3
# The calibration-free composition of the 12 BHVO-2 spectra against the certificate: RMSE
# per spectrum of the rock shares of the ten certified elements, its median per instrument,
# and the median absolute error per element.
#   bench/plasma/bhvo2.py ['{"node parameter": value, ...}']
# Environment: BHVO2_DATA (default ../shared/data/bhvo2-usgs beside the repository),
# SGRAPH (default build/bin/sgraph), BHVO2_WORK (default /tmp/bhvo2; its cache keeps the
# peak tables between runs).
import csv, json, os, subprocess, sys, statistics as st
W = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
D = os.environ.get('BHVO2_DATA', os.path.join(W, '..', 'shared', 'data', 'bhvo2-usgs'))
SG = os.environ.get('SGRAPH', W + '/build/bin/sgraph')
work = os.environ.get('BHVO2_WORK', '/tmp/bhvo2')
P = work + '/proj'
extra = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
os.makedirs(P + '/raw', exist_ok=True); os.makedirs(P + '/results', exist_ok=True)
cert = {r['element']: 100 * float(r['mass_fraction']) for r in csv.DictReader(open(D + '/composition_bhvo2.csv'))}
files = sorted(f[:-4] for f in os.listdir(D) if f.endswith('_spectrum.csv'))
env = dict(os.environ, QT_QPA_PLATFORM='offscreen')
rows = {}
for f in files:
    q = P + '/raw/' + f + '.qvi'
    if not os.path.exists(q):
        med = 'air' if f.startswith('csa') else 'vacuum'
        subprocess.run([SG, 'import', D + '/' + f + '.csv', '-o', q, '--medium', med, '--force'], check=True, env=env, capture_output=True)
    cfg = {"db": "NIST", "elements": ";Si;Al;Fe;Ca;Mg;Na;Ti;K;Mn;P", "oxides": "Oxides"}
    cfg.update(extra)
    g = {"version": 1, "nodes": [
        {"id": "in", "class": "InputMatrixNode", "config": {"filename": "raw/" + f + ".qvi"}},
        {"id": "scale", "class": "WavelengthScaleNode", "config": {"medium": "air", "correction": "None"}},
        {"id": "bg", "class": "SubtractBackgroundNode", "config": {"op": "Moving minimum", "window": 40, "smooth": 10}},
        {"id": "lines", "class": "PeakTableNode", "config": {"threshold": 5, "minWidth": 1.5, "saturation": 0, "ranges": "", "db": "NIST", "searchRange": 0.1, "elements": ";Si;Al;Fe;Ca;Mg;Na;Ti;K;Mn;P;H;O;C;N;Ar", "spectra": "Table only"}},
        {"id": "cf", "class": "CalibrationFreeNode", "config": cfg},
        {"id": "ex", "class": "ExportTableNode", "config": {"file": "results/" + f + ".csv"}}],
        "connections": [
        {"source": "in", "signal": "2output(Matrix)", "sink": "scale", "slot": "1input(Matrix)"},
        {"source": "scale", "signal": "2output(Matrix)", "sink": "bg", "slot": "1input(Matrix)"},
        {"source": "bg", "signal": "2output(Matrix)", "sink": "lines", "slot": "1input(Matrix)"},
        {"source": "lines", "signal": "2output(Matrix)", "sink": "cf", "slot": "1input(Matrix)"},
        {"source": "cf", "signal": "2output(Matrix)", "sink": "ex", "slot": "1input(Matrix)"}]}
    gf = P + '/g_' + f + '.json'
    json.dump(g, open(gf, 'w'))
    r = subprocess.run([SG, 'run', gf, '--project', P, '--cache', work + '/cache', '--quiet'], env=env, capture_output=True, text=True)
    if r.returncode: print(f, r.stderr[-2000:]); continue
    rd = list(csv.DictReader(open(P + '/results/' + f + '.csv', newline=''), delimiter=','))
    rows[f] = rd[0]
def num(v):
    try: return float(v)
    except: return 0.0
groups = {'chemcam': [], 'supercam_1545': [], 'supercam_4250': [], 'csa': [], 'all': []}
err = {e: {'chemcam': [], 'all': []} for e in cert}
for f, r in rows.items():
    e2 = [(num(r.get('rock_' + e, '')) - c) ** 2 for e, c in cert.items()]
    rm = (sum(e2) / len(e2)) ** .5
    for e, c in cert.items():
        a = abs(num(r.get('rock_' + e, '')) - c); err[e]['all'].append(a)
        if f.startswith('chemcam'): err[e]['chemcam'].append(a)
    for k in groups:
        if f.startswith(k) or k == 'all': groups[k].append(rm)
    print('%-34s kT %.3f ne %.2e used %s/%s rmse %.2f  %s' % (f, num(r['kT']), num(r['ne']), r['used'], r['lines'], rm,
          ' '.join('%s %.1f' % (e, num(r.get('rock_' + e, ''))) for e in cert)))
for k, v in groups.items(): print('median RMSE %-14s %.2f' % (k, st.median(v) if v else float('nan')))
print('chemcam median abs err:', ' '.join('%s %.2f' % (e, st.median(v['chemcam'])) for e, v in err.items()))
print('all     median abs err:', ' '.join('%s %.2f' % (e, st.median(v['all'])) for e, v in err.items()))
