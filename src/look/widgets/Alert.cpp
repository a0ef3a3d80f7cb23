#include "look/widgets/Alert.h"

#include "look/widgets/FloatingQuotaPanel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSpacerItem>
#include <algorithm>

namespace {

// Popups and tips close when another window opens: never a place to sit.
bool canHost(const QWidget *window)
{
    const Qt::WindowType type = window->windowType();
    return window->isVisible() && type != Qt::Popup && type != Qt::ToolTip;
}

QWidget *visibleFloatingWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<FloatingQuotaPanel *>(widget) && canHost(widget))
            return widget;
    }
    return nullptr;
}

} // namespace

Alert::Alert(Icon icon, const QString &title, const QString &informativeText, QWidget *asker)
    : QMessageBox(icon, title, title, NoButton, hostWindow(asker),
                  Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint)
{
    setInformativeText(informativeText);
}

QPushButton *Alert::addAcknowledgeButton()
{
    return addAnsweringButton(QStringLiteral("好"), AcceptRole);
}

QPushButton *Alert::addCancelButton(const QString &text)
{
    return addAnsweringButton(text, RejectRole);
}

QPushButton *Alert::addAnsweringButton(const QString &text, ButtonRole role)
{
    QPushButton *button = addButton(text, role);
    setDefaultButton(button);
    setEscapeButton(button);
    return button;
}

QPushButton *Alert::addDestructiveButton(const QString &text)
{
    QPushButton *button = addButton(text, DestructiveRole);
    // Enter answers with the default button even while this one has the
    // focus; only a deliberate click or Space chooses it.
    button->setAutoDefault(false);
    return button;
}

QWidget *Alert::hostWindow(QWidget *asker)
{
    for (QWidget *view = asker; view;) {
        QWidget *window = view->window();
        if (canHost(window))
            return window;
        // A popover's parent is the control it opened from.
        view = window->parentWidget();
    }
    return visibleFloatingWindow();
}

int Alert::widthForTitle(const QString &title, const QFont &font)
{
    QFont bold(font);
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // Room for the title bar's icon and its three buttons, each about a line high, and their gaps.
    return metrics.horizontalAdvance(title) + 8 * metrics.height();
}

void Alert::showEvent(QShowEvent *event)
{
    reserveTitleWidth();
    QMessageBox::showEvent(event);
    placeOverHost();
    activateWindow();
}

// The message box sizes itself to its layout, again on every layout request,
// and gives its title too little room: a row as wide as the title asks keeps
// it wide enough.
void Alert::reserveTitleWidth()
{
    auto *grid = qobject_cast<QGridLayout *>(layout());
    if (!grid || m_titleRow)
        return;
    const QScreen *screen = this->screen();
    const int limit = screen ? screen->availableGeometry().width() : 10000;
    const QMargins margins = grid->contentsMargins();
    const int wanted = std::min(widthForTitle(windowTitle(), font()), limit) - margins.left() - margins.right();
    m_titleRow = new QSpacerItem(std::max(wanted, 0), 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    grid->addItem(m_titleRow, grid->rowCount(), 0, 1, grid->columnCount());
}

void Alert::placeOverHost()
{
    const QWidget *host = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen *screen = host ? host->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QPoint centre = host ? host->frameGeometry().center() : area.center();
    // Before the window is mapped its frame is not known: room for a title bar above it all the same.
    const int titleBar = frameGeometry().top() < geometry().top() ? 0 : fontMetrics().height() + 12;
    // The window manager's frame counts once it is known; while the window is
    // being mapped the toolkit may report a frame smaller than the window.
    QSize outer = frameGeometry().size();
    if (outer.width() < width() || outer.height() < height())
        outer = size();
    QRect frame(QPoint(), outer);
    frame.moveCenter(centre);
    // Kept on the screen, its top edge first.
    frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())));
    frame.moveTop(std::clamp(frame.top(), area.top() + titleBar,
                             std::max(area.top() + titleBar, area.bottom() + 1 - frame.height())));
    move(frame.topLeft());
}
