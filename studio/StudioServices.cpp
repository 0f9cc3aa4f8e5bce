#include "StudioServices.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>

#include "RangeSelectorDialog.h"

namespace studio {

FontIcons::FontIcons(const QString& fontFile, const QString& styleSheet) {
    const int id = QFontDatabase::addApplicationFont(fontFile);
    if (id >= 0)
        family = QFontDatabase::applicationFontFamilies(id).value(0);
    QFile css(styleSheet);
    if (!css.open(QIODevice::ReadOnly))
        return;
    // Several names may share one rule: ".fa-save:before, .fa-floppy-o:before { ... }".
    static const QRegularExpression rule(
        R"(((?:\.fa-[a-z0-9-]+:before,?\s*)+)\{\s*content:\s*"\\([0-9a-f]+)\";)");
    static const QRegularExpression name(R"(\.fa-([a-z0-9-]+):before)");
    const QString text = QString::fromUtf8(css.readAll());
    auto rules = rule.globalMatch(text);
    while (rules.hasNext()) {
        const auto match = rules.next();
        const uint code = match.captured(2).toUInt(nullptr, 16);
        auto names = name.globalMatch(match.captured(1));
        while (names.hasNext())
            codes.insert(names.next().captured(1), code);
    }
}

QIcon FontIcons::icon(const QString& name) {
    if (family.isEmpty() || !codes.contains(name))
        return QIcon();
    auto it = made.find(name);
    if (it != made.end())
        return *it;
    QIcon result;
    for (int size : {16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font(family);
        font.setPixelSize(int(size * 0.85));
        painter.setFont(font);
        painter.setPen(QColor(60, 60, 70));
        painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(QChar(codes.value(name))));
        painter.end();
        result.addPixmap(pixmap);
    }
    made.insert(name, result);
    return result;
}

void MessageBoxInteractor::showError(const QString& message, const QString& title) {
    QMessageBox::critical(parent, title, message);
}

Ranges DialogRangeSelector::selectRanges(const Matrix& data, const Ranges& initial, Namer namer) {
    if (data.isNull()) {
        // Said where the user clicked; the intervals stay as they are.
        QMessageBox::information(parent, QObject::tr("Range selector"),
                                 QObject::tr("There is no spectrum to draw intervals on yet: "
                                             "run the graph once so that the node has its "
                                             "input, then open the range selector again."));
        return initial;
    }
    RangeSelectorDialog dialog(data, initial, std::move(namer), parent);
    return dialog.exec() == QDialog::Accepted ? dialog.ranges() : initial;
}

SettingsDialog::SettingsDialog(host::HostSettings& settings, QWidget* parent)
    : QDialog(parent), settings(settings) {
    setWindowTitle(tr("Settings"));
    auto* form = new QFormLayout(this);
    cacheEdit = new QLineEdit(settings.value("Cache/directory").toString());
    cacheEdit->setMinimumWidth(360);
    cacheEdit->setToolTip(
        tr("Where node results are kept and served from while their inputs are unchanged."));
    auto* browse = new QPushButton(tr("Browse..."));
    auto* row = new QHBoxLayout;
    row->addWidget(cacheEdit, 1);
    row->addWidget(browse);
    form->addRow(tr("Cache directory"), row);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(this, tr("Cache directory"), cacheEdit->text());
        if (!folder.isEmpty())
            cacheEdit->setText(folder);
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
    form->addRow(buttons);
}

void SettingsDialog::accept() {
    const QString folder = cacheEdit->text().trimmed();
    if (folder.isEmpty() || !QDir(folder).exists()) {
        QMessageBox::warning(this, tr("Settings"),
                             tr("The cache directory \"%1\" does not exist.").arg(folder));
        return;
    }
    settings.setValue("Cache/directory", QDir(folder).absolutePath());
    QDialog::accept();
}

StudioServices::StudioServices(const QString& project, const QString& cache, QWidget* window)
    : set(project, cache), messageBoxes(window), window(window), ranges(window) {
    DIContainer& c = set.container;
    c.setService(IRangeSelector::typeName, static_cast<IRangeSelector*>(&ranges));
    c.setService(::MainWindow::typeName, static_cast<::MainWindow*>(&this->window));
    c.setService(IUserInteractor::typeName, static_cast<IUserInteractor*>(&messageBoxes));
    c.setService(QtAwesome::typeName, static_cast<QtAwesome*>(&fontIcons));
}

}  // namespace studio
