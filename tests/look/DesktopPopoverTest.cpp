// The popovers and the quota panel on a real X display whose window manager
// composites nothing: around their rounded box the desktop shows through,
// never black, and inside it the glass is opaque up to its rounded edge.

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
#include <cmath>
#include <gtest/gtest.h>

namespace {

const int toolTimeoutMs = 120000;

QString hex(QRgb pixel)
{
    return QColor(pixel).name();
}

QRect rectOf(const QJsonValue &value)
{
    const QJsonArray box = value.toArray();
    return QRect(box.at(0).toInt(), box.at(1).toInt(), box.at(2).toInt(), box.at(3).toInt());
}

} // namespace

TEST(DesktopPopoverTest, PopoversAndThePanelShowTheDesktopAroundTheirShapeWithoutACompositor)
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
        const QRect popover = rectOf(entry.value(QStringLiteral("popover")));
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

    // The panel's glass: outside its rounded corners the desktop; inside, the
    // fill, opaque, and at the corners nothing darker than the fill or its
    // edge line (a half-clear pixel of the glass would show near black).
    QFile windowList(folder.filePath(QStringLiteral("windows.json")));
    ASSERT_TRUE(windowList.open(QIODevice::ReadOnly));
    QStringList windowNames;
    const int radius = 16;
    for (const QJsonValue &value : QJsonDocument::fromJson(windowList.readAll()).array()) {
        const QJsonObject entry = value.toObject();
        const QString name = entry.value(QStringLiteral("name")).toString();
        windowNames.append(name);
        SCOPED_TRACE(name.toStdString());
        const QImage shown(folder.filePath(entry.value(QStringLiteral("picture")).toString()));
        const QImage behind(folder.filePath(entry.value(QStringLiteral("behind")).toString()));
        ASSERT_FALSE(shown.isNull());
        ASSERT_EQ(shown.size(), behind.size());
        const QRect window = rectOf(entry.value(QStringLiteral("window")));
        ASSERT_TRUE(shown.rect().contains(window));
        const QString fill = entry.value(QStringLiteral("fill")).toString();
        const QPoint inside(window.left() + 4, window.center().y());
        EXPECT_EQ(hex(shown.pixel(inside)), fill);
        // The edge line as drawn along a straight side.
        const int darkest = std::min(qGray(QColor(fill).rgb()), qGray(shown.pixel(window.left(), inside.y()))) - 12;
        for (const QPoint corner : {window.topLeft(), window.topRight(), window.bottomLeft(), window.bottomRight()}) {
            EXPECT_EQ(hex(shown.pixel(corner)), hex(behind.pixel(corner)));
            const int dx = corner.x() == window.left() ? 1 : -1;
            const int dy = corner.y() == window.top() ? 1 : -1;
            for (int i = 0; i < radius; ++i) {
                for (int j = 0; j < radius; ++j) {
                    // Only the rim of the rounded corner: content may lie further in.
                    const QPoint at(corner.x() + dx * i, corner.y() + dy * j);
                    if (std::hypot(radius - i - 0.5, radius - j - 0.5) < radius - 3
                        || shown.pixel(at) == behind.pixel(at))
                        continue;
                    EXPECT_GE(qGray(shown.pixel(at)), darkest)
                        << hex(shown.pixel(at)).toStdString() << " at " << at.x() - window.x() << ","
                        << at.y() - window.y() << " of the window";
                }
            }
        }
    }
    EXPECT_EQ(windowNames, (QStringList {QStringLiteral("window-panel-light"), QStringLiteral("window-panel-dark")}));
}
