/*
 * Drives a shown HistorySettingsView against a real UsageHistoryStore in a temporary home, with TZ
 * fixed to Asia/Shanghai and a clock the tests can move. The cases cover the interval menu, the
 * recording and marker toggles, a refused recording change, cancelled and confirmed deletion, the
 * date picker's calendar under other locales, and the digit widths of the storage figure. Widget
 * state is checked through the view's accessors and, for the calendar, by reading pixels from its
 * rendering. makeStore is called again to reopen what an earlier store wrote.
 */
#include "history_panel/widgets/HistorySettingsView.h"
#include "history/UsageHistoryStore.h"
#include "look/widgets/TintedText.h"
#include "platform/Settings.h"
#include "support/HistoryDemoData.h"
#include "support/TestSupport.h"
#include "support/WidgetInput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMap>
#include <QMessageBox>
#include <QTableView>
#include <QToolButton>
#include <gtest/gtest.h>
#include <time.h>

namespace {

// 2024-05-14 02:30:00 UTC, 10:30 in Shanghai: the clock of these tests.
constexpr double base = 1715653800.0;

// Squared distance between two colours over red, green and blue, which is enough to compare
// nearness without a square root; black to white is 3 × 255² = 195075.
int distance(const QColor &a, const QColor &b)
{
    const int red = a.red() - b.red();
    const int green = a.green() - b.green();
    const int blue = a.blue() - b.blue();
    return red * red + green * green + blue * blue;
}

// The colour a cell's text is written in: of its pixels, the one furthest from its background.
QColor inkOf(const QImage &image, const QRect &cell)
{
    // cell is given in logical coordinates; scaling it by the image's device pixel ratio finds the
    // same area in a high-DPI grab.
    const qreal ratio = image.devicePixelRatio();
    const QRect pixels(QPoint(qRound(cell.left() * ratio), qRound(cell.top() * ratio)), cell.size() * ratio);
    // The background is sampled one pixel in from the corner so that the cell's edge is not taken
    // for it.
    const QColor background = image.pixelColor(pixels.topLeft() + QPoint(1, 1));
    QColor ink = background;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The strict comparison keeps the first of equally distant pixels, so a cell with no
            // text returns its background.
            if (distance(pixel, background) > distance(ink, background))
                ink = pixel;
        }
    }
    return ink;
}

class HistorySettingsViewTest : public ::testing::Test
{
protected:
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }

    // Each store made here writes under the temporary home and reads the fixture's time field as
    // its clock, so assigning to time also moves the clock of stores already made.
    std::unique_ptr<UsageHistoryStore> makeStore()
    {
        UsageHistoryStore::Options options;
        options.directory = folder();
        options.clock = [this] { return Date(time); };
        return std::make_unique<UsageHistoryStore>(options);
    }
    QString folder() const { return home.filePath(QStringLiteral("History")); }

    TestSupport::ScopedEnvironment zone {"TZ", QByteArray("Asia/Shanghai")};
    TestSupport::TemporaryHome home;
    double time = base;
};

} // namespace

TEST_F(HistorySettingsViewTest, ControlsShowTheStoreAndARefusedChangeSpringsBack)
{
    auto store = makeStore();
    int closes = 0;
    // The close callback counts its calls, and the last argument gives the view the same movable
    // clock as the store.
    HistorySettingsView form(
        *store, [&] { ++closes; }, nullptr, [this] { return Date(time); });
    form.show();

    ASSERT_EQ(form.intervalMenu()->count(), 5);
    EXPECT_EQ(form.intervalMenu()->itemText(0), QStringLiteral("1 分钟"));
    EXPECT_EQ(form.intervalMenu()->itemText(4), QStringLiteral("1 小时"));
    EXPECT_EQ(form.intervalMenu()->currentText(), QStringLiteral("15 分钟"));
    form.intervalMenu()->setCurrentIndex(1);
    // setCurrentIndex alone does not emit activated, which Qt emits only on a user's choice, so
    // the test emits it to run the view's handler.
    emit form.intervalMenu()->activated(1);
    EXPECT_EQ(store->interval(), HistorySamplingInterval::fiveMinutes);

    // Nothing stored, nothing known: nothing to delete.
    EXPECT_FALSE(form.deleteButton()->isEnabled());
    EXPECT_TRUE(form.recordingToggle()->isChecked());

    // A bucket that cannot be written keeps recording on: a folder sits where its monthly file goes.
    store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(Date(time), 10), Date(time));
    // A directory created at the path of this month's file makes the store's write fail, so the
    // view's attempt to turn recording off is refused.
    ASSERT_TRUE(QDir().mkpath(folder() + QStringLiteral("/usage-2024-05.jsonl")));
    form.recordingToggle()->click();
    EXPECT_FALSE(store->errorMessage() == std::nullopt);
    EXPECT_TRUE(store->recordingEnabled());
    // The toggle springs back to the store's state rather than showing the requested one, and the
    // error label explains the refusal.
    EXPECT_TRUE(form.recordingToggle()->isChecked());
    EXPECT_TRUE(form.errorLabel()->isVisible());
    EXPECT_TRUE(form.errorLabel()->text().startsWith(QStringLiteral("记录设置未更改：")));
    ASSERT_TRUE(QDir(folder() + QStringLiteral("/usage-2024-05.jsonl")).removeRecursively());
    // With the directory removed, the same click succeeds and the error label hides again.
    form.recordingToggle()->click();
    EXPECT_FALSE(store->recordingEnabled());
    EXPECT_FALSE(form.recordingToggle()->isChecked());
    EXPECT_FALSE(form.errorLabel()->isVisible());

    // The reset markers switch lives in the settings, on by default.
    EXPECT_TRUE(form.markersToggle()->isChecked());
    form.markersToggle()->click();
    EXPECT_FALSE(HistorySettingsView::showsResetMarkers());
    // The setting is stored as the string "false", not as a boolean.
    EXPECT_EQ(Settings::open()->value(QStringLiteral("history.showResetMarkers")).toString(), QStringLiteral("false"));

    form.closeButton()->click();
    EXPECT_EQ(closes, 1);
}

TEST_F(HistorySettingsViewTest, DeletionAsksFirstAndCutsAtLocalMidnight)
{
    auto store = makeStore();
    // Buckets on 13 May (Shanghai) and on 14 May; the interval in force is 15 minutes.
    const Date thirteenth(base - 86400.0);
    store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(thirteenth, 10), thirteenth);
    time = base;
    store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(Date(base), 20), Date(base));
    time = base + 1800;
    store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(Date(time), 30), Date(time));
    store->stop();
    // Reopening after stop makes firstRecordedAt come from what the first store wrote.
    store = makeStore();
    ASSERT_EQ(store->firstRecordedAt(), thirteenth);

    HistorySettingsView form(*store, {}, nullptr, [this] { return Date(time); });
    form.show();
    // The cleanup date starts at today in Shanghai, and no later day can be picked.
    EXPECT_EQ(form.cleanupDate(), QDate(2024, 5, 14));
    EXPECT_EQ(form.datePicker()->maximumDate(), QDate(2024, 5, 14));
    ASSERT_TRUE(form.deleteButton()->isEnabled());

    // Cancelling leaves everything.
    form.deleteButton()->click();
    ASSERT_TRUE(form.confirmation());
    EXPECT_EQ(form.confirmation()->text(), QStringLiteral("清理 2024/05/14 之前的记录？"));
    EXPECT_EQ(form.confirmation()->informativeText(),
              QStringLiteral("删除本地时间 2024/05/14 00:00 之前的完整记录。该日期及之后、跨界区间保留。无法恢复。"));
    form.confirmation()->reject();
    EXPECT_FALSE(form.isConfirming());
    EXPECT_EQ(store->firstRecordedAt(), thirteenth);

    // Enter and Escape answer "取消", wherever the focus is: nothing brings deleted history back.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        form.deleteButton()->click();
        ASSERT_TRUE(form.confirmation());
        QWidget *focus = form.confirmation()->focusWidget();
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        // Each key goes to the focused widget inside the dialog if there is one, otherwise to the
        // dialog itself, so the check holds wherever focus sits.
        QApplication::sendEvent(focus ? focus : form.confirmation(), &event);
        EXPECT_FALSE(form.isConfirming()) << key;
    }
    EXPECT_FALSE(store->isRemoving());
    EXPECT_EQ(store->firstRecordedAt(), thirteenth);

    form.deleteButton()->click();
    ASSERT_TRUE(form.confirmation());
    // The confirming button is found by its object name.
    auto *confirm = form.confirmation()->findChild<QAbstractButton *>(QStringLiteral("confirmDeletionButton"));
    ASSERT_TRUE(confirm);
    confirm->click();
    // Removal finishes asynchronously, so events are processed until the dialog is gone and the
    // store reports it is no longer removing.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !form.isConfirming() && !store->isRemoving(); }));
    ASSERT_TRUE(store->firstRecordedAt());
    // Everything before 14 May 00:00 in Shanghai (13 May 16:00 UTC) is gone, the rest stays.
    EXPECT_GE(*store->firstRecordedAt(), Date(1715616000.0));
    // base is 02:30 UTC on 14 May, after the cutoff, so its bucket is now the earliest one left.
    EXPECT_EQ(*store->firstRecordedAt(), Date(base));
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(HistorySettingsViewTest, ThePickerIsChineseAndGreysTheDaysItCannotPick)
{
    // The plain locale the fault was seen under, and one whose digits are not ASCII ones.
    for (const char *locale : {"C", "ar_EG"}) {
        SCOPED_TRACE(locale);
        // Each pass builds a fresh store and view under its own default locale, which the scoped
        // guard restores at the end of the pass.
        const TestSupport::ScopedDefaultLocale scoped {QLocale(QLatin1String(locale))};
        auto store = makeStore();
        HistorySettingsView form(*store, {}, nullptr, [this] { return Date(time); });
        form.show();
        QDateEdit *picker = form.datePicker();
        // Whatever the locale, the field shows ASCII digits in year/month/day order.
        EXPECT_EQ(picker->text().toStdString(), "2024/05/14");

        // Opened by a click on its arrow, as a hand opens it.
        const QPoint arrow(picker->width() - 4, picker->height() / 2);
        TestSupport::mouse(picker, QEvent::MouseButtonPress, picker->mapToGlobal(arrow), 1);
        TestSupport::mouse(picker, QEvent::MouseButtonRelease, picker->mapToGlobal(arrow), 2);
        QCalendarWidget *calendar = picker->calendarWidget();
        ASSERT_TRUE(calendar);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return calendar->isVisible(); }));

        // These object names are the ones Qt gives to the children of QCalendarWidget's navigation
        // bar and day table.
        const auto *month = calendar->findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"));
        const auto *year = calendar->findChild<QToolButton *>(QStringLiteral("qt_calendar_yearbutton"));
        auto *days = calendar->findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"));
        ASSERT_TRUE(month && year && days);
        EXPECT_EQ(month->text().toStdString(), "五月");
        EXPECT_EQ(year->text().toStdString(), "2024");

        // The top row names the weekdays from the week's first day on; the day
        // columns are those it names.
        static const QString weekdays[]
            = {QStringLiteral("周一"), QStringLiteral("周二"), QStringLiteral("周三"), QStringLiteral("周四"),
               QStringLiteral("周五"), QStringLiteral("周六"), QStringLiteral("周日")};
        const QAbstractItemModel *model = days->model();
        QStringList header;
        QList<int> dayColumns;
        // Row 0 holds the weekday header. Columns with an empty header, such as a week-number
        // column, are left out of dayColumns.
        for (int column = 0; column < model->columnCount(); ++column) {
            const QString name = model->index(0, column).data().toString();
            if (!name.isEmpty()) {
                header.append(name);
                dayColumns.append(column);
            }
        }
        QStringList expected;
        for (int i = 0; i < 7; ++i)
            expected.append(weekdays[(calendar->firstDayOfWeek() - 1 + i) % 7]);
        EXPECT_EQ(header.join(u' ').toStdString(), expected.join(u' ').toStdString());

        // The cells of May from its first day on, 13 May pickable, 15 May (after today) not.
        QMap<int, QModelIndex> may;
        for (int row = 1; row < model->rowCount(); ++row) {
            for (const int column : std::as_const(dayColumns)) {
                const QModelIndex cell = model->index(row, column);
                const int day = cell.data().toInt();
                // Only a run counting up from 1 is taken, so trailing April days are skipped, and
                // so are June's days, because after 31 the next wanted day is 32.
                if (day == (may.isEmpty() ? 1 : may.lastKey() + 1))
                    may.insert(day, cell);
            }
        }
        ASSERT_TRUE(may.contains(13) && may.contains(15));
        EXPECT_TRUE(model->flags(may.value(13)) & Qt::ItemIsEnabled);
        EXPECT_FALSE(model->flags(may.value(15)) & Qt::ItemIsEnabled);

        // Each written in the colour of what it is: the text colour, or the disabled one.
        const QImage image = days->viewport()->grab().toImage();
        const QPalette palette = calendar->palette();
        // True when the cell's ink is nearer the text colour of the given group than the text
        // colour of the other group, Active versus Disabled.
        const auto writtenIn = [&](const QModelIndex &cell, QPalette::ColorGroup group) {
            const QColor ink = inkOf(image, days->visualRect(cell));
            const QColor meant = palette.color(group, QPalette::Text);
            const QColor other
                = palette.color(group == QPalette::Disabled ? QPalette::Active : QPalette::Disabled, QPalette::Text);
            return distance(ink, meant) < distance(ink, other);
        };
        EXPECT_TRUE(writtenIn(may.value(13), QPalette::Active));
        EXPECT_TRUE(writtenIn(may.value(15), QPalette::Disabled));
        // Closing the popup's window keeps it from outliving this pass's view.
        calendar->window()->close();
    }
}

TEST_F(HistorySettingsViewTest, TheStorageFigureHasDigitsOfOneWidth)
{
    // Under a face whose own digits differ in width, as some desktops set.
    const auto tabular = [](const QFont &font) {
        const QFontMetricsF metrics(font);
        for (const QChar digit : QStringLiteral("123456789")) {
            if (!qFuzzyCompare(metrics.horizontalAdvance(digit), metrics.horizontalAdvance(QLatin1Char('0'))))
                return false;
        }
        return true;
    };
    QString proportional;
    // The first installed family whose digits differ in width at 13 px serves as the proportional
    // face.
    for (const QString &family : QFontDatabase::families()) {
        QFont face(family);
        face.setPixelSize(13);
        if (!tabular(face)) {
            proportional = family;
            break;
        }
    }
    if (proportional.isEmpty())
        GTEST_SKIP() << "every installed face has digits of one width";
    const QFont before = QApplication::font();
    // The application font is swapped only while the view is built, so the label must pick its
    // figure font at construction.
    QApplication::setFont(QFont(proportional));
    auto store = makeStore();
    HistorySettingsView form(
        *store, [] {}, nullptr, [this] { return Date(time); });
    QApplication::setFont(before);
    const auto *storage = form.findChild<TintedText *>(QStringLiteral("storageLabel"));
    ASSERT_TRUE(storage);
    // The storage label's font must be tabular even though the application font it was built under
    // is not.
    EXPECT_TRUE(tabular(storage->font())) << proportional.toStdString();
}
