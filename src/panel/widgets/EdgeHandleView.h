#pragma once

#include "look/ScreenEdge.h"
#include "panel/EdgeQuotaSummary.h"
#include "panel/WidgetClock.h"
#include "quota/ProviderBrand.h"

#include <QSize>
#include <QTimeZone>
#include <QUrl>
#include <QWidget>
#include <functional>

class CollapsedWindowInteractionView;
class EdgeQuotaGroup;
class KavelinStore;
class SymbolButton;
class TintedText;

// The compact widget the quota panel collapses into at a screen edge: per
// provider its logo, the remaining percent of the window closest to running
// out, coloured by pace, and the time until that window resets; then a
// globe that opens the reset-status website. A row at the top edge, a 48 pt
// column at the sides, wider only for a text too long even shrunk. It sizes itself to its content and reports the size;
// a double click asks to expand, the end of a drag is reported so the host
// can dock it. Its clock wakes only when something it shows changes.
class EdgeHandleView final : public QWidget
{
    Q_OBJECT

public:
    struct Callbacks
    {
        std::function<void()> onExpand;
        std::function<void()> onDragEnded;
        // The widget's new size in whole points.
        std::function<void(QSize)> onSizeChange;
    };

    // What the view reaches outside itself; tests set the clock and catch the browser.
    struct Services
    {
        Clock clock = &Date::now;
        std::function<bool(const QUrl &)> openUrl;
    };

    EdgeHandleView(KavelinStore &store, ScreenEdge edge, Callbacks callbacks, Services services,
                   QWidget *parent = nullptr);
    EdgeHandleView(KavelinStore &store, ScreenEdge edge, Callbacks callbacks, QWidget *parent = nullptr);
    ~EdgeHandleView() override;

    ScreenEdge edge() const { return m_edge; }
    WidgetClock &clock() { return m_clock; }
    QSize reportedSize() const { return m_reportedSize; }
    // What a double click on the summary, or its accessible press, does.
    void expand();
    // The size handler, given a measured size.
    void takeSize(QSizeF measured);

    EdgeQuotaGroup *codexGroup() const { return m_codex; }
    EdgeQuotaGroup *claudeGroup() const { return m_claude; }
    QWidget *providerSummary() const { return m_summary; }
    CollapsedWindowInteractionView *interaction() const { return m_interaction; }
    SymbolButton *resetNewsLink() const { return m_link; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void render();
    void followClockInput();
    void openWebsite();

    KavelinStore &m_store;
    ScreenEdge m_edge;
    Callbacks m_callbacks;
    std::function<bool(const QUrl &)> m_openUrl;
    WidgetClock m_clock;
    QSize m_reportedSize;
    QWidget *m_summary;
    EdgeQuotaGroup *m_codex;
    EdgeQuotaGroup *m_claude;
    CollapsedWindowInteractionView *m_interaction;
    SymbolButton *m_link;
};

// One provider's part of the widget: logo, percent and time, in a row at the
// top edge or a column at the sides.
class EdgeQuotaGroup final : public QWidget
{
    Q_OBJECT

public:
    EdgeQuotaGroup(ProviderBrand brand, bool horizontal, QWidget *parent = nullptr);

    void setSummary(const EdgeQuotaSummary &summary);
    ProviderBrand brand() const { return m_brand; }
    bool isHorizontal() const { return m_horizontal; }
    TintedText *percentText() const { return m_percent; }
    TintedText *timeText() const { return m_time; }

private:
    ProviderBrand m_brand;
    bool m_horizontal;
    TintedText *m_percent;
    TintedText *m_time;
};
