#pragma once

#include "look/widgets/Popover.h"
#include "platform/Date.h"
#include "reset_news/ResetNewsState.h"

#include <QPointer>
#include <QTimeZone>
#include <QUrl>
#include <QWidget>
#include <functional>

class SymbolButton;

// The end of the quota panel's control bar: a globe that opens the public
// reset-status website, with the state of the news as its hover text, and
// a gear that opens the settings form it is given in a bubble.
class ResetNewsControls final : public QWidget
{
    Q_OBJECT

public:
    // Opens an address in the browser; true when it was handed on.
    using UrlOpener = std::function<bool(const QUrl &)>;

    // Makes the form the gear opens, for the bubble it goes into.
    using SettingsForm = std::function<QWidget *(PopoverSlot &bubble)>;

    // Without a settings form the gear opens nothing.
    explicit ResetNewsControls(SettingsForm settingsForm, QWidget *parent = nullptr, UrlOpener openUrl = UrlOpener());

    void setState(const ResetNewsState &state, Date now, const QTimeZone &timeZone = QTimeZone::systemTimeZone());
    void setNow(Date now, const QTimeZone &timeZone = QTimeZone::systemTimeZone());

    QString websiteTooltip() const;
    // Where the globe leads.
    QUrl destination() const;

    bool showingSettings() const { return m_settingsSlot->isOpen(); }
    void setShowingSettings(bool showing);
    QWidget *settingsView() const { return m_settingsView; }
    Popover *settingsPopover() const { return m_settingsSlot->popover(); }

    SymbolButton *websiteButton() const { return m_website; }
    SymbolButton *settingsButton() const { return m_settings; }

private:
    void openWebsite();
    void updateTooltip();

    SettingsForm m_settingsForm;
    UrlOpener m_openUrl;
    ResetNewsState m_state;
    Date m_now;
    QTimeZone m_timeZone;
    SymbolButton *m_website;
    SymbolButton *m_settings;
    PopoverSlot *m_settingsSlot;
    QPointer<QWidget> m_settingsView;
};
