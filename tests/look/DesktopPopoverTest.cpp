// The popovers on a real X display whose window manager composites nothing:
// around their rounded box the desktop shows through, never black.

#include "support/TestSupport.h"
#include "support/VirtualDesktop.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const int toolTimeoutMs = 120000;

QString hex(QRgb pixel)
{
    return QColor(pixel).name();
}

} // namespace

TEST(DesktopPopoverTest, PopoversShowTheDesktopAroundTheirShapeWithoutACompositor)
{
    if (const QStringList missing = TestSupport::VirtualDesktop::missingTools(); !missing.isEmpty())
        GTEST_SKIP() << missing.join(u' ').toStdString() << " not installed (./dev test installs them)";
    TestSupport::VirtualDesktop desktop;
    const QString failure = desktop.start(toolTimeoutMs);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();

    // `./dev shots` keeps the pictures; otherwise they go with the test.
    QTemporaryDir scratch;
    const QString kept = qEnvironmentVariable("KAVELIN_DESKTOP_POPOVER_SHOTS");
    const QDir folder(kept.isEmpty() ? scratch.path() : kept);
    QProcess shots;
    shots.setProcessEnvironment(desktop.environment());
    shots.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shots.setStandardOutputFile(QProcess::nullDevice());
    shots.start(QStringLiteral(KAVELIN_TEST_DESKTOP_POPOVERS), {folder.path()});
    ASSERT_TRUE(shots.waitForFinished(toolTimeoutMs));
    ASSERT_EQ(shots.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(shots.exitCode(), 0);

    QFile manifest(folder.filePath(QStringLiteral("popovers.json")));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(manifest.readAll()).array();
    QStringList names;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const QString name = entry.value(QStringLiteral("name")).toString();
        names.append(name);
        SCOPED_TRACE(name.toStdString());
        const QImage shown(folder.filePath(entry.value(QStringLiteral("picture")).toString()));
        const QImage behind(folder.filePath(entry.value(QStringLiteral("behind")).toString()));
        ASSERT_FALSE(shown.isNull());
        ASSERT_EQ(shown.size(), behind.size());
        const QJsonArray box = entry.value(QStringLiteral("popover")).toArray();
        const QRect popover(box.at(0).toInt(), box.at(1).toInt(), box.at(2).toInt(), box.at(3).toInt());
        ASSERT_TRUE(shown.rect().contains(popover));

        // The window's corners lie outside the rounded box (and beside the
        // arrow): there the screen shows what was behind.
        for (const QPoint corner :
             {popover.topLeft(), popover.topRight(), popover.bottomLeft(), popover.bottomRight()}) {
            for (const QPoint step : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
                const QPoint at(corner.x() == popover.left() ? corner.x() + step.x() : corner.x() - step.x(),
                                corner.y() == popover.top() ? corner.y() + step.y() : corner.y() - step.y());
                EXPECT_EQ(hex(shown.pixel(at)), hex(behind.pixel(at)))
                    << "at " << at.x() - popover.x() << "," << at.y() - popover.y() << " of the popover";
            }
        }
        // Inside, beside the content, the box is its fill, opaque; so is its
        // arrow, which points at the control it hangs from.
        const QString fill = entry.value(QStringLiteral("fill")).toString();
        const bool above = entry.value(QStringLiteral("opensAbove")).toBool();
        const int middle = above ? popover.center().y() - 4 : popover.center().y() + 4;
        EXPECT_EQ(hex(shown.pixel(popover.left() + 5, middle)), fill);
        const int arrow = above ? popover.bottom() - 5 : popover.top() + 5;
        EXPECT_EQ(hex(shown.pixel(entry.value(QStringLiteral("anchorCentre")).toInt(), arrow)), fill);
    }
    const QStringList expected {
        QStringLiteral("popover-reset-time-light"),      QStringLiteral("popover-provider-details-light"),
        QStringLiteral("popover-settings-light"),        QStringLiteral("popover-reset-list-light"),
        QStringLiteral("popover-reset-details-light"),   QStringLiteral("popover-reset-time-dark"),
        QStringLiteral("popover-provider-details-dark"), QStringLiteral("popover-settings-dark"),
        QStringLiteral("popover-reset-list-dark"),       QStringLiteral("popover-reset-details-dark")};
    EXPECT_EQ(names, expected);
}
