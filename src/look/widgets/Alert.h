#pragma once

#include <QMessageBox>

class QSpacerItem;

// A notice or question of the program. It opens over the window that asked,
// centred on it and kept above it (the panels it may sit over stay on top of
// other windows), wide enough to show its whole title, and its buttons speak
// the program's language.
class Alert final : public QMessageBox
{
    Q_OBJECT

public:
    // `asker` is the view that asks; the alert belongs to its window. A
    // popover that asks hands over to the window it opened from, since it
    // shuts as soon as another window opens. Without an asker the alert
    // belongs to whichever of the program's floating windows shows.
    Alert(Icon icon, const QString &title, const QString &informativeText, QWidget *asker = nullptr);

    // "好": the one button of a notice; the default button, and Escape's.
    QPushButton *addAcknowledgeButton();
    // The button that leaves everything as it was: the default, and Escape's.
    // A question that can lose data answers Enter and Escape with it.
    QPushButton *addCancelButton(const QString &text = QStringLiteral("取消"));
    QPushButton *addDestructiveButton(const QString &text);

    // The window an alert from `asker` sits over; null when none shows.
    static QWidget *hostWindow(QWidget *asker);
    // The width a window needs so that a window manager's title bar, with
    // its buttons, shows `title` whole.
    static int widthForTitle(const QString &title, const QFont &font);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPushButton *addAnsweringButton(const QString &text, ButtonRole role);
    void reserveTitleWidth();
    void placeOverHost();

    QSpacerItem *m_titleRow = nullptr;
};
