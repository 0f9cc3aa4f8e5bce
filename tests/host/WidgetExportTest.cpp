#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "WidgetExport.h"

TEST(WidgetExport, WritesBySuffix) {
    QTemporaryDir dir;
    QLabel label("Fe I 404.58 nm");
    label.resize(400, 300);
    struct Case {
        const char* name;
        QByteArray start;  // file signature
    } cases[] = {{"plot.svg", "<?xml"}, {"plot.pdf", "%PDF"}, {"sub/plot.png", "\x89PNG"}};
    for (const Case& c : cases) {
        const QString path = dir.path() + "/" + c.name;
        EXPECT_EQ(host::exportWidget(&label, path), QString()) << c.name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_TRUE(file.read(8).startsWith(c.start)) << c.name;
    }
    EXPECT_EQ(QImage(dir.path() + "/sub/plot.png").size(), QSize(400, 300));
    EXPECT_TRUE(
        host::exportWidget(&label, dir.path() + "/plot.xyz").contains("unknown image format"));
    EXPECT_FALSE(host::exportWidget(nullptr, dir.path() + "/none.png").isEmpty());
}
