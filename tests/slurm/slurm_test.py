#!/usr/bin/python3
"""A one-machine Slurm cluster runs the example graph as 4 shards and a gather; the results
equal those of a plain `sgraph run` byte for byte (the cache records aside).

    slurm_test.py SGRAPH SOURCE_DIR

Starts munged, slurmctld and slurmd with a generated slurm.conf in a temporary folder and
stops the daemons it started (also on failure). Needs root (the daemons and the jobs run
as root) and Debian's slurm-wlm and munge: without them it exits with 77 (skipped).
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIPPED = 77


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def without_cache_record(text):
    """The metadata text without its top-level "cached" member."""
    kept, skipping = [], False
    for line in text.split("\n"):
        if skipping:
            if line in ("    },", "    ],"):
                skipping = False
            continue
        if line.startswith('    "cached": '):
            skipping = line.endswith("{") or line.endswith("[")
            continue
        kept.append(line)
    return "\n".join(kept)


class Cluster:
    def __init__(self, folder):
        self.folder = folder
        self.pids = []
        self.env = dict(os.environ, SLURM_CONF=os.path.join(folder, "slurm.conf"))

    def path(self, name):
        return os.path.join(self.folder, name)

    def start(self):
        key = self.path("munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        subprocess.run(["munged", "--force", "--key-file=" + key,
                        "--socket=" + self.path("munge.socket"),
                        "--pid-file=" + self.path("munged.pid"),
                        "--log-file=" + self.path("munged.log"),
                        "--seed-file=" + self.path("munged.seed")], check=True, timeout=30)
        self.pids.append(self.read_pid("munged.pid"))
        host = socket.gethostname()
        os.makedirs(self.path("state"))
        os.makedirs(self.path("spool"))
        with open(self.path("slurm.conf"), "w") as f:
            f.write("\n".join([
                "ClusterName=sgraphtest",
                "SlurmctldHost=" + host,
                "SlurmUser=root",
                "SlurmdUser=root",
                "SlurmctldPort=%d" % free_port(),
                "SlurmdPort=%d" % free_port(),
                "AuthType=auth/munge",
                "AuthInfo=socket=" + self.path("munge.socket"),
                "CredType=cred/munge",
                "StateSaveLocation=" + self.path("state"),
                "SlurmdSpoolDir=" + self.path("spool"),
                "SlurmctldPidFile=" + self.path("slurmctld.pid"),
                "SlurmdPidFile=" + self.path("slurmd.pid"),
                "SlurmctldLogFile=" + self.path("slurmctld.log"),
                "SlurmdLogFile=" + self.path("slurmd.log"),
                "ProctrackType=proctrack/linuxproc",
                "TaskPlugin=task/none",
                "JobAcctGatherType=jobacct_gather/none",
                "AccountingStorageType=accounting_storage/none",
                "SchedulerType=sched/builtin",
                "SelectType=select/cons_tres",
                "SelectTypeParameters=CR_Core",
                "ReturnToService=2",
                "MpiDefault=none",
                "SwitchType=switch/none",
                "NodeName=%s NodeAddr=127.0.0.1 CPUs=%d State=UNKNOWN" % (host, os.cpu_count()),
                "PartitionName=test Nodes=%s Default=YES MaxTime=INFINITE State=UP" % host,
                ""]))
        for daemon, pid_file in (("slurmctld", "slurmctld.pid"), ("slurmd", "slurmd.pid")):
            subprocess.run([daemon, "-f", self.path("slurm.conf")], env=self.env, check=True,
                           timeout=60)
            self.pids.append(self.read_pid(pid_file))
        deadline = time.time() + 60
        while time.time() < deadline:
            state = subprocess.run(["sinfo", "-h", "-o", "%T"], env=self.env, text=True,
                                   capture_output=True).stdout.strip()
            if state == "idle":
                return
            time.sleep(1)
        raise RuntimeError("the node did not come up: sinfo says %r" % state)

    def read_pid(self, name):
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                with open(self.path(name)) as f:
                    return int(f.read().strip())
            except (OSError, ValueError):
                time.sleep(0.2)
        raise RuntimeError("no pid file " + name)

    def stop(self):
        # Only the daemons this test started, by their process ids: slurmd and slurmctld
        # first, munged last.
        for pid in reversed(self.pids):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                continue
            deadline = time.time() + 20
            while time.time() < deadline:
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.2)
            else:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def logs(self):
        text = ""
        for name in ("slurmctld.log", "slurmd.log", "munged.log"):
            try:
                with open(self.path(name)) as f:
                    text += "---- %s\n%s" % (name, "".join(f.readlines()[-30:]))
            except OSError:
                pass
        return text


def run(args, **kwargs):
    result = subprocess.run(args, text=True, capture_output=True, **kwargs)
    if result.returncode != 0:
        raise RuntimeError("%s: status %d\n%s%s" % (" ".join(args), result.returncode,
                                                    result.stdout, result.stderr))
    return result.stdout


def main():
    sgraph, source = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0:
        print("skipped: the Slurm daemons and their jobs need root")
        return SKIPPED
    missing = [b for b in ("munged", "slurmctld", "slurmd", "sbatch", "squeue", "sinfo")
               if shutil.which(b) is None]
    if missing:
        print("skipped: not installed: %s (scripts/install-deps installs slurm-wlm and munge)"
              % ", ".join(missing))
        return SKIPPED
    work = tempfile.mkdtemp(prefix="sgraph-slurm-")
    os.chmod(work, 0o755)  # the jobs read the project as the same user; munged checks modes
    cluster = Cluster(os.path.join(work, "slurm"))
    os.makedirs(cluster.folder, mode=0o700)
    try:
        try:
            cluster.start()
        except (OSError, subprocess.SubprocessError, RuntimeError) as e:
            print("skipped: the Slurm daemons could not start here: %s\n%s" % (e, cluster.logs()))
            return SKIPPED
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=work)
        text = os.path.join(source, "examples/data/libs-lab-basalt-steel/TestSS_UV_01.txt")
        for project in ("plain", "cluster"):
            folder = os.path.join(work, project)
            os.makedirs(os.path.join(folder, "raw"))
            os.makedirs(os.path.join(folder, "results"))
            shutil.copy(os.path.join(source, "examples/project/uv-peaks.json"), folder)
            run([sgraph, "import", text, "-o", os.path.join(folder, "raw/steel_uv.qvi")], env=env)
        run([sgraph, "run", os.path.join(work, "plain/uv-peaks.json"), "--quiet",
             "--cache", os.path.join(work, "plain-cache")], env=env)

        graph = os.path.join(work, "cluster/uv-peaks.json")
        submit_env = dict(env, **{"SLURM_CONF": cluster.env["SLURM_CONF"]})
        out = run([sgraph, "submit", graph, "--shards", "4", "--cpus", "1",
                   "--cache", os.path.join(work, "shared-cache")], env=submit_env)
        print(out, end="")
        jobs = [line.split()[2] for line in out.splitlines()
                if line.startswith("shards:") or line.startswith("gather:")]
        if len(jobs) != 2 or not all(j.isdigit() for j in jobs):
            raise RuntimeError("no job ids in the output of submit:\n" + out)
        deadline = time.time() + 600
        while time.time() < deadline:
            queued = subprocess.run(["squeue", "-h", "-j", ",".join(jobs)], env=cluster.env,
                                    text=True, capture_output=True).stdout.strip()
            if not queued:
                break
            time.sleep(2)
        else:
            raise RuntimeError("the jobs did not end within 10 minutes:\n" + queued)
        print(run([sgraph, "status", graph], env=env), end="")
        root = os.path.join(work, "cluster/.sgraph-shards/uv-peaks")
        with open(os.path.join(root, "gather.json")) as f:
            gather = json.load(f)
        if gather.get("status") != "done":
            logs = ""
            for name in sorted(os.listdir(os.path.join(root, "logs"))):
                with open(os.path.join(root, "logs", name)) as f:
                    logs += "---- %s\n%s" % (name, f.read())
            raise RuntimeError("the gather did not finish: %s\n%s" % (gather, logs))
        for i in range(1, 5):
            with open(os.path.join(root, "shard-%d-of-4/state.json" % i)) as f:
                state = json.load(f)
            if state["status"] != "done" or state["job"].get("SLURM_ARRAY_TASK_ID") != str(i):
                raise RuntimeError("shard %d: %s" % (i, state))

        plain = sorted(os.listdir(os.path.join(work, "plain/results")))
        gathered = sorted(os.listdir(os.path.join(work, "cluster/results")))
        if plain != gathered or not plain:
            raise RuntimeError("result files differ: %s against %s" % (plain, gathered))
        for name in plain:
            with open(os.path.join(work, "plain/results", name), "rb") as f:
                a = f.read()
            with open(os.path.join(work, "cluster/results", name), "rb") as f:
                b = f.read()
            if name.endswith(".qvi"):
                if b'"cached"' not in a:
                    raise RuntimeError(name + ": no cache record in the plain run's result")
                a, b = (without_cache_record(x.decode()).encode() for x in (a, b))
            if a != b:
                raise RuntimeError("%s differs between the plain run and the 4 shards" % name)
            print("%s: %d bytes, identical" % (name, len(a)))
        print("the 4 shards and the gather on Slurm equal the plain run")
        return 0
    except Exception as e:
        print("FAILED: %s\n%s" % (e, cluster.logs()))
        return 1
    finally:
        cluster.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
