/*
 * Builds the tray menu and its source submenu once. Items whose text or check state change carry
 * an int tag in their data, and apply finds them by it in whatever menu it is given. Object names
 * let callers look items up, shortcuts are Ctrl plus a letter, and an event filter makes those
 * shortcuts fire while the menus are open. Under the Fusion style a proxy redraws check-box
 * outlines, and a dash icon marks a half-on switch.
 */
#include "app/widgets/StatusMenu.h"

#include "look/widgets/PaletteColors.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleOption>
#include <array>

namespace {

using StatusMenuModel::CheckState;

QAction *addItem(QMenu &menu, const char *name, const QString &title, int tag = 0, QChar key = {})
{
    QAction *action = menu.addAction(title);
    action->setObjectName(QLatin1String(name));
    // An untagged item reads back as 0 in itemWithTag, so only nonzero tags can be told apart.
    if (tag != 0)
        action->setData(tag);
    if (!key.isNull())
        action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + key.toUpper()));
    return action;
}

QAction *itemWithTag(QMenu &menu, int tag)
{
    for (QAction *action : menu.actions()) {
        // The first action whose data equals the tag is returned; the result is null when none has
        // it.
        if (action->data().toInt() == tag)
            return action;
    }
    return nullptr;
}

// Menus here have no third check state: a half-on switch shows a dash instead of a tick.
QIcon mixedIcon()
{
    // Built once on first use. A 32×32 pixmap at device pixel ratio 2 is 16×16 logical units, and
    // the dash runs from x 4 to x 12 on row 8, its middle.
    static const QIcon icon = [] {
        QPixmap pixmap(32, 32);
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Color::neutralGray(), 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(4, 8), QPointF(12, 8));
        return QIcon(pixmap);
    }();
    return icon;
}

// Fusion outlines a check box in a shade of the window colour, which all but
// vanishes in a dark menu: the outline is drawn again half way from the
// menu's colour to its text, whatever the palette.
class CheckBoxOutlineStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    static std::unique_ptr<QStyle> forApplication()
    {
        const QString name = QApplication::style()->name();
        // The name is compared case-insensitively. Any style other than Fusion returns null, and
        // the menus keep the application style.
        if (name.compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
            return nullptr;
        // The proxy is built from the style's name, so it wraps a new instance of that style
        // rather than the application's own style object.
        return std::make_unique<CheckBoxOutlineStyle>(name);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        // The base box is drawn first and the outline is painted over it; all other primitives
        // pass through untouched.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox)
            return;
        const QColor text = option->palette.color(QPalette::Text);
        const QColor back = option->palette.color(QPalette::Window);
        // Each channel is the mean of the two colours: black text on a white window gives (127,
        // 127, 127).
        const QColor outline((text.red() + back.red()) / 2, (text.green() + back.green()) / 2,
                             (text.blue() + back.blue()) / 2);
        // Save and restore keep the changed pen, brush and render hint from leaking into the next
        // primitive.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(outline, 1.0));
        // The box as Fusion draws it: its pixel centres, one short of the option's size.
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
    }
};

// An open menu takes every key, and Qt matches no item's shortcut inside it:
// this chooses the item whose key equivalent was pressed, as the menu shows it.
class KeyEquivalents final : public QObject
{
public:
    KeyEquivalents(QMenu *menu, QMenu *submenu) : QObject(menu), m_menus {menu, submenu}
    {
        menu->installEventFilter(this);
        submenu->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        // The key and its modifiers are taken together, so Ctrl+R compares equal to a shortcut
        // that addItem set.
        const QKeySequence pressed(static_cast<QKeyEvent *>(event)->keyCombination());
        for (QMenu *menu : m_menus) {
            for (QAction *action : menu->actions()) {
                // Items without a shortcut and disabled items are skipped, and a key that matches
                // nothing falls through to the menu's own handling.
                if (action->shortcut().isEmpty() || action->shortcut() != pressed || !action->isEnabled())
                    continue;
                // Closed first, as a click on the item closes it.
                for (auto it = m_menus.rbegin(); it != m_menus.rend(); ++it)
                    (*it)->hide();
                action->trigger();
                // Returning true consumes the key, so the menu does not also act on it.
                return true;
            }
        }
        return false;
    }

private:
    std::array<QMenu *, 2> m_menus;
};

} // namespace

StatusMenu::StatusMenu() : m_style(CheckBoxOutlineStyle::forApplication()), m_menu(std::make_unique<QMenu>())
{
    QMenu &menu = *m_menu;
    menu.setObjectName(QStringLiteral("statusMenu"));
    // Disabled, the header shows as a title and cannot be chosen.
    QAction *header = menu.addAction(QStringLiteral("Kavelin · 订阅额度"));
    header->setEnabled(false);
    menu.addSeparator();
    addItem(menu, "togglePanel", QStringLiteral("隐藏小窗口"), StatusMenuModel::togglePanelTag);
    addItem(menu, "toggleEdge", QStringLiteral("收起到屏幕边缘"), StatusMenuModel::toggleEdgeTag);
    addItem(menu, "refresh", QStringLiteral("立即同步"), 0, u'r');
    addItem(menu, "openHistory", QStringLiteral("用量历史…"), 0, u'h');

    // The submenu is a child of the main menu and is deleted with it; m_sourceMenu only points
    // into it.
    m_sourceMenu = new QMenu(QStringLiteral("Claude 读取方式"), &menu);
    m_sourceMenu->setObjectName(QStringLiteral("claudeSourceMenu"));
    QAction *live = addItem(*m_sourceMenu, "liveClaudeSource", QStringLiteral("主动查询（每分钟）"),
                            StatusMenuModel::liveSourceTag);
    QAction *statusLine = addItem(*m_sourceMenu, "statusLineClaudeSource", QStringLiteral("状态栏推送"),
                                  StatusMenuModel::statusLineSourceTag);
    live->setCheckable(true);
    statusLine->setCheckable(true);
    QAction *source = menu.addMenu(m_sourceMenu);
    source->setObjectName(QStringLiteral("claudeSource"));
    // The submenu's entry in the main menu carries the tag, so apply can retitle that entry.
    source->setData(int(StatusMenuModel::claudeSourceTag));

    addItem(menu, "connect", QStringLiteral("启用终端 Claude 额度采集"));
    addItem(menu, "login", QStringLiteral("登录终端 Claude Code"), StatusMenuModel::loginTag);
    addItem(menu, "taskActivity", QStringLiteral("本机 Claude 任务与 token 监测"), StatusMenuModel::taskActivityTag)
        ->setCheckable(true);
    addItem(menu, "toggleCompact", QStringLiteral("紧凑 / 完整显示"));
    menu.addSeparator();
    addItem(menu, "quit", QStringLiteral("退出 Kavelin"), 0, u'q');
    // The filter is parented to the main menu and is deleted with it.
    new KeyEquivalents(&menu, m_sourceMenu);
    // Both menus get the proxy only when forApplication returned one; otherwise they keep the
    // application style.
    if (m_style) {
        menu.setStyle(m_style.get());
        m_sourceMenu->setStyle(m_style.get());
    }
}

QList<QAction *> StatusMenu::keyEquivalentActions() const
{
    QList<QAction *> actions;
    // The main menu is searched before the submenu, and within each menu items keep their menu
    // order.
    for (QMenu *menu : {m_menu.get(), m_sourceMenu}) {
        for (QAction *action : menu->actions()) {
            if (!action->shortcut().isEmpty())
                actions.append(action);
        }
    }
    return actions;
}

StatusMenu::~StatusMenu() = default;

QAction *StatusMenu::action(const QString &name) const
{
    // The main menu is searched first, so a name used in both menus resolves to the main menu's
    // item.
    for (QMenu *menu : {m_menu.get(), m_sourceMenu}) {
        for (QAction *action : menu->actions()) {
            if (action->objectName() == name)
                return action;
        }
    }
    return nullptr;
}

void StatusMenu::apply(QMenu &menu, const StatusMenuModel::State &state)
{
    if (QAction *item = itemWithTag(menu, StatusMenuModel::togglePanelTag)) {
        item->setText(state.togglePanelTitle);
        item->setEnabled(state.togglePanelEnabled);
    }
    if (QAction *item = itemWithTag(menu, StatusMenuModel::toggleEdgeTag))
        item->setText(state.toggleEdgeTitle);
    if (QAction *item = itemWithTag(menu, StatusMenuModel::claudeSourceTag))
        item->setText(state.claudeSourceTitle);
    if (QAction *item = itemWithTag(menu, StatusMenuModel::liveSourceTag))
        item->setChecked(state.liveSourceChecked);
    if (QAction *item = itemWithTag(menu, StatusMenuModel::statusLineSourceTag))
        item->setChecked(state.statusLineSourceChecked);
    if (QAction *item = itemWithTag(menu, StatusMenuModel::taskActivityTag)) {
        // A mixed state shows as unchecked with the dash icon. The dynamic property records the
        // third state, since a QAction has only two.
        item->setChecked(state.taskActivity == CheckState::on);
        item->setIcon(state.taskActivity == CheckState::mixed ? mixedIcon() : QIcon());
        item->setProperty("mixed", state.taskActivity == CheckState::mixed);
    }
}
