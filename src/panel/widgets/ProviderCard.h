#pragma once

#include "look/widgets/Popover.h"
#include "panel/ProviderCardModel.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class IconAction;
class ProviderBrandButton;
class ProviderDetailsView;
class QBoxLayout;
class QVBoxLayout;
class RatioRow;
class ResetCreditBadge;
class ResetTimeButton;
class TintedText;
class WindowDragHitView;

// One provider's reading on the quota panel: for each window a reset-time
// button on the left and the remaining quota and time as bars in the middle,
// the website's forecast on the Codex card, and on the right the provider's
// logo, which opens the details, above the banked reset credits. When Claude
// Code needs the user, a second row offers to connect or to sign in.
//
// The card keeps its children: a new input or a tick of the panel clock
// changes their texts and values, and rows come and go only when the set of
// windows does.
class ProviderCard final : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void()> connect;
        std::function<void()> login;
        std::function<void()> doubleClick;
    };

    ProviderCard(PaletteColor accent, Actions actions, QWidget *parent = nullptr);
    ~ProviderCard() override;

    const ProviderCardInput &input() const { return m_input; }
    void setInput(const ProviderCardInput &input);
    // A tick of the panel clock, with the zone read for it.
    void setNow(Date now, const QTimeZone &timeZone);
    const ProviderCardContent &content() const { return m_content; }

    bool showsProviderDetails() const { return m_details->isOpen(); }
    void setShowsProviderDetails(bool shows);

    // The children, for the panel's tests and pictures.
    QList<ResetTimeButton *> resetButtons() const;
    QList<RatioRow *> quotaRows() const;
    QList<RatioRow *> timeRows() const;
    ResetTimeButton *websiteButton() const { return m_websiteButton; }
    RatioRow *websiteRow() const { return m_websiteRow; }
    RatioRow *emptyRow() const { return m_emptyRow; }
    TintedText *pendingText() const { return m_pending; }
    ProviderBrandButton *brandButton() const { return m_brandButton; }
    ResetCreditBadge *resetCreditBadge() const { return m_badge; }
    QWidget *actionRow() const { return m_actionRow; }
    IconAction *connectButton() const { return m_connect; }
    IconAction *loginButton() const { return m_login; }
    ProviderDetailsView *detailsView() const { return m_detailsView; }
    Popover *detailsPopover() const { return m_details->popover(); }

signals:
    // Rows came or went, so the card's height may have changed.
    void shapeChanged();

private:
    struct WindowWidgets
    {
        QString id;
        ResetTimeButton *resetButton;
        QWidget *block;
        RatioRow *quota;
        RatioRow *time;
    };

    void apply();
    // True when the rows were replaced.
    bool applyWindows();
    QList<bool> shownParts() const;
    QString status() const;

    PaletteColor m_accent;
    Actions m_actions;
    ProviderCardInput m_input;
    ProviderCardContent m_content;

    QVBoxLayout *m_leftColumn;
    QVBoxLayout *m_middleColumn;
    QList<WindowWidgets> m_windows;
    ResetTimeButton *m_websiteButton;
    TintedText *m_pending;
    RatioRow *m_websiteRow;
    RatioRow *m_emptyRow;
    ProviderBrandButton *m_brandButton;
    ResetCreditBadge *m_badge;
    QWidget *m_actionRow;
    WindowDragHitView *m_drag;
    IconAction *m_connect;
    IconAction *m_login;

    PopoverSlot *m_details;
    ProviderDetailsView *m_detailsView = nullptr;
};
