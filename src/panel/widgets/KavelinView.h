#pragma once

#include "panel/ProviderCardModel.h"
#include "panel/WidgetClock.h"
#include "panel/widgets/ResetNewsControls.h"

#include <QWidget>
#include <functional>

class KavelinStore;
class ProviderCard;
class QScrollArea;
class WindowControlBar;

// The content of the floating quota panel: the window control bar with the
// reset-news controls, then the Codex card and the Claude card. It reads
// KavelinStore and updates its cards in place when a published value
// changes; its own WidgetClock ticks every second while it is shown and the
// store lets the panel's clock run, and every countdown counts from that
// clock's time. The card area scrolls once the cards grow taller than the
// panel allows. The shell hosts it in a FloatingQuotaPanel and sizes the
// window to the heights the view reports.
class KavelinView final : public QWidget
{
    Q_OBJECT

public:
    struct Callbacks
    {
        // Hides the panels.
        std::function<void()> onClose;
        // Kept for the shell; no control of the panel calls them.
        std::function<void()> onToggleCompact;
        std::function<void()> onOpenHistory;
        // The size toggle: the resize button and double clicks on the bars.
        std::function<void()> onToggleEdge;
        // The panel's new height in whole points.
        std::function<void(double)> onHeightChange;
    };

    // What the view reaches outside itself; tests set the clock and catch the browser.
    struct Services
    {
        Clock clock = &Date::now;
        ResetNewsControls::UrlOpener openUrl;
        // What the gear of the control bar opens.
        ResetNewsControls::SettingsForm settingsForm;
    };

    KavelinView(KavelinStore &store, Callbacks callbacks, Services services, QWidget *parent = nullptr);
    KavelinView(KavelinStore &store, Callbacks callbacks, QWidget *parent = nullptr);
    ~KavelinView() override;

    WidgetClock &clock() { return m_clock; }
    // The last measured height of the cards, and the last height reported.
    double providerHeight() const { return m_providerHeight; }
    double reportedHeight() const { return m_reportedHeight; }
    bool cardsScroll() const;

    // The height handlers, given a measured height.
    void takePanelHeight(double measured);
    void takeProviderHeight(double measured);

    WindowControlBar *controlBar() const { return m_controlBar; }
    ResetNewsControls *newsControls() const { return m_news; }
    ProviderCard *codexCard() const { return m_codexCard; }
    ProviderCard *claudeCard() const { return m_claudeCard; }
    QScrollArea *cardArea() const { return m_cardArea; }
    QWidget *cardStack() const { return m_cardStack; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    ProviderCardInput cardInput(const ProviderState &state, PaletteColor accent) const;
    ProviderCardInput codexInput() const;
    ProviderCardInput claudeInput() const;
    void showCodex();
    void showClaude();
    void showNews();
    void showCompact();
    void followClockInput();
    void tick();
    void measure();

    KavelinStore &m_store;
    Callbacks m_callbacks;
    WidgetClock m_clock;
    // The system's zone as read at the last tick or change.
    QTimeZone m_timeZone;
    double m_providerHeight = 0;
    double m_reportedHeight = 0;
    // The cards' rows changed since the last measurement.
    bool m_shapeChanged = true;
    WindowControlBar *m_controlBar;
    ResetNewsControls *m_news;
    QScrollArea *m_cardArea;
    QWidget *m_cardStack;
    ProviderCard *m_codexCard;
    ProviderCard *m_claudeCard;
};
