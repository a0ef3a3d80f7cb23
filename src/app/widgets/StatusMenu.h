#pragma once

#include "app/StatusMenuModel.h"

#include <QList>
#include <QString>
#include <memory>

class QAction;
class QMenu;
class QStyle;

// The tray menu and its "Claude 读取方式" submenu. Items are found by their
// object names (the names of the actions they run); the titles that change
// carry the tags of StatusMenuModel.
class StatusMenu final
{
public:
    StatusMenu();
    ~StatusMenu();
    StatusMenu(const StatusMenu &) = delete;
    StatusMenu &operator=(const StatusMenu &) = delete;

    QMenu *menu() const { return m_menu.get(); }
    QMenu *sourceMenu() const { return m_sourceMenu; }
    // An item of either menu by object name; null when there is none.
    QAction *action(const QString &name) const;
    // The items with a key equivalent; each chooses its item while the menu
    // is open, and in any view these are added to while its window has the focus.
    QList<QAction *> keyEquivalentActions() const;

    // Copies the state into the items of `menu` alone; a tag it lacks is skipped.
    static void apply(QMenu &menu, const StatusMenuModel::State &state);

private:
    // Outlives the menus that draw with it; null when the application's style needs no help.
    std::unique_ptr<QStyle> m_style;
    std::unique_ptr<QMenu> m_menu;
    QMenu *m_sourceMenu;
};
