#pragma once

#include <QCalendarWidget>

// The month page of a date picker. It writes Chinese, as the rest of the
// program does, whatever the process's locale; its weeks start on the user's
// first weekday, as the history's weeks do. Days outside its range are written
// in the disabled colour: the stock page only tints their background, so a day
// that cannot be picked looked like one that can.
class PickerCalendar final : public QCalendarWidget
{
    Q_OBJECT

public:
    explicit PickerCalendar(QWidget *parent = nullptr);

protected:
    void paintCell(QPainter *painter, const QRect &rect, QDate date) const override;
};
