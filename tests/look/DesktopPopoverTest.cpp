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

// One picture the tool took: the screen with a window on it, the same area
// before the window came, and where the window stands in both.
struct Shot
{
    QString name;
    QImage shown;
    QImage behind;
    QRect box;
    // The colour the window's glass must show.
    QString fill;
    QJsonObject entry;
};

// The pictures that the list `file` of `folder` names, each with its window
// whole inside it; `kind` is the field that says where the window stands.
void readShots(const QDir &folder, const QString &file, const QString &kind, QList<Shot> &shots)
{
    QFile list(folder.filePath(file));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly)) << file.toStdString();
    for (const QJsonValue &value : QJsonDocument::fromJson(list.readAll()).array()) {
        const QJsonObject entry = value.toObject();
        const Shot shot {entry.value(QStringLiteral("name")).toString(),
                         QImage(folder.filePath(entry.value(QStringLiteral("picture")).toString())),
                         QImage(folder.filePath(entry.value(QStringLiteral("behind")).toString())),
                         rectOf(entry.value(kind)),
                         entry.value(QStringLiteral("fill")).toString(),
                         entry};
        SCOPED_TRACE(shot.name.toStdString());
        ASSERT_FALSE(shot.shown.isNull());
        ASSERT_EQ(shot.shown.size(), shot.behind.size());
        ASSERT_TRUE(shot.shown.rect().contains(shot.box));
        shots.append(shot);
    }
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

    QList<Shot> popovers;
    ASSERT_NO_FATAL_FAILURE(readShots(folder, QStringLiteral("popovers.json"), QStringLiteral("popover"), popovers));
    QStringList names;
    for (const Shot &shot : std::as_const(popovers)) {
        names.append(shot.name);
        SCOPED_TRACE(shot.name.toStdString());
        const QImage &shown = shot.shown;
        const QImage &behind = shot.behind;
        const QRect &popover = shot.box;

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
        const QString &fill = shot.fill;
        const bool above = shot.entry.value(QStringLiteral("opensAbove")).toBool();
        const int middle = above ? popover.center().y() - 4 : popover.center().y() + 4;
        EXPECT_EQ(hex(shown.pixel(popover.left() + 5, middle)), fill);
        const int arrow = above ? popover.bottom() - 5 : popover.top() + 5;
        EXPECT_EQ(hex(shown.pixel(shot.entry.value(QStringLiteral("anchorCentre")).toInt(), arrow)), fill);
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
    QList<Shot> windows;
    ASSERT_NO_FATAL_FAILURE(readShots(folder, QStringLiteral("windows.json"), QStringLiteral("window"), windows));
    QStringList windowNames;
    const int radius = 16;
    for (const Shot &shot : std::as_const(windows)) {
        windowNames.append(shot.name);
        SCOPED_TRACE(shot.name.toStdString());
        const QImage &shown = shot.shown;
        const QImage &behind = shot.behind;
        const QRect &window = shot.box;
        const QString &fill = shot.fill;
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
