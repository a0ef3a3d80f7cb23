/*
 * Tests Alert, a QMessageBox-based dialog: where it opens, which button keys choose, and its
 * Chinese button texts. The first test builds a visible panel with a popover and asks for alerts
 * from the panel, the popover, or no widget. The other tests send key presses to the shown alert
 * and check which button was recorded as clicked.
 */
#include "look/widgets/Alert.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "look/widgets/Popover.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

namespace {

const QString title = QStringLiteral("清理 2024/05/14 之前的记录？");

void press(QWidget *target, Qt::Key key)
{
    // Sends a press and then a release straight to the target; Space also carries a space as its
    // text.
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        QApplication::sendEvent(target, &event);
    }
}

} // namespace

TEST(AlertTest, OpensCentredOverTheWindowThatAskedAndStaysAboveIt)
{
    const QRect area = QApplication::primaryScreen()->availableGeometry();
    FloatingQuotaPanel panel;
    // Centres a 340 by 200 panel on the screen's available area, so the alert can centre on either
    // the panel or the screen.
    panel.setGeometry(QRect(area.center() - QPoint(170, 100), QSize(340, 200)));
    auto *control = new QWidget(&panel);
    control->setGeometry(10, 10, 24, 26);
    panel.show();
    auto *settings = new QWidget;
    settings->setFixedSize(200, 150);
    // The settings widget lives inside a popover opened from a control of the panel, so an alert
    // it asks for is expected to land on the panel too.
    Popover popover(settings, control, {});
    popover.open(control);

    const struct
    {
        const char *name;
        QWidget *asker;
        bool panelShown;
        QWidget *host;
    } cases[] = {
        {"asked from a view of the panel", control, true, &panel},
        {"asked from a popover of the panel", settings, true, &panel},
        {"asked by the menu while the panel shows", nullptr, true, &panel},
        {"asked while nothing shows", nullptr, false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // With no asker, the panel hosts the alert only while it is visible; when hidden, the
        // alert has no parent and centres on the screen's available area instead.
        panel.setVisible(c.panelShown);
        Alert alert(QMessageBox::Warning, title, QStringLiteral("无法恢复。"), c.asker);
        alert.addCancelButton();
        alert.addDestructiveButton(QStringLiteral("清理记录"));
        alert.show();
        EXPECT_EQ(alert.parentWidget(), c.host);
        EXPECT_TRUE(alert.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        const QPoint centre = c.host ? c.host->geometry().center() : area.center();
        // Centres must agree within 2 px summed over both axes.
        EXPECT_LE((alert.frameGeometry().center() - centre).manhattanLength(), 2);
        // Wide enough for a title bar to show the whole title.
        EXPECT_GE(alert.width(), Alert::widthForTitle(title, alert.font()));
    }
}

TEST(AlertTest, EnterAndEscapeCancelAQuestionThatLosesData)
{
    const struct
    {
        const char *name;
        bool focusOnDestructive;
        Qt::Key key;
        bool destroys;
    } cases[] = {
        {"Enter", false, Qt::Key_Return, false},
        {"Enter while the destructive button has the focus", true, Qt::Key_Return, false},
        {"Escape", true, Qt::Key_Escape, false},
        {"Space on the destructive button", true, Qt::Key_Space, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Alert alert(QMessageBox::Warning, title, QStringLiteral("无法恢复。"));
        QPushButton *cancel = alert.addCancelButton();
        QPushButton *destroy = alert.addDestructiveButton(QStringLiteral("清理记录"));
        alert.show();
        // Cancel is the default button, so Enter picks it even with focus on the destructive
        // button; only Space on that focused button destroys.
        EXPECT_EQ(alert.defaultButton(), cancel);
        EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
        if (c.focusOnDestructive)
            destroy->setFocus();
        // Falls back to the alert itself when nothing inside it has focus.
        press(alert.focusWidget() ? alert.focusWidget() : &alert, c.key);
        EXPECT_FALSE(alert.isVisible());
        // Every key closes the alert, answering cancel except in the Space case.
        EXPECT_EQ(alert.clickedButton(), c.destroys ? destroy : cancel);
    }
}

TEST(AlertTest, ANoticeAnswersInChinese)
{
    Alert notice(QMessageBox::Information, QStringLiteral("无法启动 Kavelin"), QStringLiteral("请重试。"));
    QPushButton *ok = notice.addAcknowledgeButton();
    notice.show();
    ASSERT_EQ(notice.buttons().size(), 1);
    EXPECT_EQ(ok->text(), QStringLiteral("好"));
    // With a single acknowledge button, Escape answers with that button.
    press(&notice, Qt::Key_Escape);
    EXPECT_EQ(notice.clickedButton(), ok);
}
