#include "look/widgets/PickerCalendar.h"

#include <QPainter>

PickerCalendar::PickerCalendar(QWidget *parent) : QCalendarWidget(parent)
{
    // A change of locale sets the first weekday to the locale's own: set it after.
    setLocale(QLocale(QLocale::Chinese, QLocale::China));
    setFirstDayOfWeek(QLocale::system().firstDayOfWeek());
    // No week numbers, as on the stock picker's page.
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
}

void PickerCalendar::paintCell(QPainter *painter, const QRect &rect, QDate date) const
{
    if (date >= minimumDate() && date <= maximumDate()) {
        QCalendarWidget::paintCell(painter, rect, date);
        return;
    }
    // The stock background of such a day, under the text colour it gives to days of other months.
    const QPalette::ColorGroup group
        = !isEnabled() ? QPalette::Disabled : (isActiveWindow() ? QPalette::Active : QPalette::Inactive);
    painter->save();
    painter->fillRect(rect, palette().brush(group, QPalette::Window));
    painter->setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter->setFont(font());
    painter->drawText(rect, Qt::AlignCenter, locale().toString(date.day(calendar())));
    painter->restore();
}
