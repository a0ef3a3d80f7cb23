#pragma once

#include "look/widgets/Popover.h"
#include "panel/ProviderCardModel.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimeZone>

class TintedText;

// When a window resets: the local date and time on top, the time left below,
// and on a click a bubble with the whole explanation. The button's texts
// follow the content and the panel clock's time it is given.
class ResetTimeButton final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ResetTimeButton(QWidget *parent = nullptr);

    const ResetButtonContent &content() const { return m_content; }
    void setContent(const ResetButtonContent &content, Date now,
                    const QTimeZone &timeZone = QTimeZone::systemTimeZone());

    QString dateText() const { return m_dateText; }
    QString countdownText() const { return m_countdownText; }

    bool showsDetails() const { return m_details->isOpen(); }
    // Opens or closes the bubble.
    void setShowsDetails(bool shows);
    Popover *popover() const { return m_details->popover(); }

    QSize sizeHint() const override { return {94, 42}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updatePopover();

    ResetButtonContent m_content;
    QTimeZone m_timeZone;
    QString m_dateText;
    QString m_countdownText;
    PopoverSlot *m_details;
    TintedText *m_popoverTitle = nullptr;
    TintedText *m_popoverBody = nullptr;
};
