/*
 * Lets the user turn recording on or off, pick the sampling interval, choose whether the charts
 * show reset markers, see storage use, and delete history before a chosen day. User actions go to
 * UsageHistoryStore setters. Five store signals and each setter call lead to showStore, which
 * re-reads every store value into the controls. The markers switch alone is read from and written
 * to Settings directly. askToDelete opens one confirmation at a time and emits
 * confirmationFinished when it closes; bubbleForm uses that signal to reopen a popover bubble
 * after the question.
 */
#include "history_panel/widgets/HistorySettingsView.h"

#include "history/UsageHistoryStore.h"
#include "history_panel/HistorySettingsRules.h"
#include "look/widgets/Alert.h"
#include "look/widgets/DeleteButton.h"
#include "look/widgets/Divider.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/PickerCalendar.h"
#include "look/widgets/Popover.h"
#include "look/widgets/SymbolButton.h"
#include "look/widgets/TintedText.h"
#include "look/widgets/ToggleSwitch.h"
#include "platform/Settings.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Builds one form line: the title on the left, a stretch and an optional fixed minimum gap, then
// the control on the right. The line has no parent until it is added to a layout.
QWidget *row(const QString &title, QWidget *control, int spacerMinimum = 0)
{
    auto *line = new QWidget;
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TintedText(title, PanelFonts::font(13), Tint::primary()));
    layout->addStretch(1);
    if (spacerMinimum > 0)
        layout->addSpacing(spacerMinimum);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return line;
}

} // namespace

HistorySettingsView::HistorySettingsView(UsageHistoryStore &history, std::function<void()> onClose, QWidget *parent,
                                         Clock clock)
    : QWidget(parent), m_history(history), m_onClose(std::move(onClose)), m_clock(std::move(clock)),
      m_close(new SymbolButton(QStringLiteral("xmark"), QStringLiteral("关闭设置"), QSize(20, 20), 12.0)),
      m_recording(new ToggleSwitch(QStringLiteral("记录用量历史"))), m_interval(new QComboBox),
      m_markers(new ToggleSwitch(QStringLiteral("图表显示重置信息"))),
      m_storage(
          new TintedText(QString(), PanelFonts::font(13, QFont::Medium, PanelFonts::Digits::tabular), Tint::primary())),
      m_date(new QDateEdit), m_delete(new DeleteButton(QStringLiteral("删除此日期之前的记录"))),
      m_error(new TintedText(QString(), PanelFonts::font(12), Tint::of(PaletteColor::paceRed)))
{
    m_close->setObjectName(QStringLiteral("closeSettingsButton"));
    m_recording->setObjectName(QStringLiteral("recordingToggle"));
    m_interval->setObjectName(QStringLiteral("intervalMenu"));
    m_markers->setObjectName(QStringLiteral("resetMarkersToggle"));
    m_storage->setObjectName(QStringLiteral("storageLabel"));
    m_date->setObjectName(QStringLiteral("cleanupDatePicker"));
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    m_error->setObjectName(QStringLiteral("errorLabel"));

    setFixedWidth(320);
    auto *form = new QVBoxLayout(this);
    form->setContentsMargins(20, 20, 20, 20);
    form->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->addWidget(new TintedText(QStringLiteral("设置"), PanelFonts::font(17, QFont::DemiBold), Tint::primary()));
    header->addStretch(1);
    header->addWidget(m_close);
    form->addLayout(header);

    form->addWidget(row(QStringLiteral("记录用量历史"), m_recording));

    m_interval->setFixedWidth(125);
    m_interval->setAccessibleName(QStringLiteral("记录间隔"));
    // Each item stores its interval's raw value as data, so showStore can find the store's
    // interval with findData.
    for (const HistorySamplingInterval interval : allHistorySamplingIntervals)
        m_interval->addItem(label(interval), rawValue(interval));
    form->addWidget(row(QStringLiteral("记录间隔"), m_interval));

    form->addWidget(row(QStringLiteral("图表显示重置信息"), m_markers));
    form->addWidget(new Divider(0.5));
    form->addWidget(row(QStringLiteral("记录占用"), m_storage));

    // Chinese like the rest of the form, so that the day is written in ASCII digits under any locale.
    m_date->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    m_date->setCalendarWidget(new PickerCalendar);
    m_date->setAccessibleName(QStringLiteral("清理此日期之前"));
    m_date->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The date comes from the injected clock, so tests can fix today. Later days are not allowed,
    // and the picker starts on today.
    const QDate today = HistorySettingsRules::today(m_clock());
    m_date->setMaximumDate(today);
    m_date->setDate(today);
    form->addWidget(row(QStringLiteral("清理此日期之前"), m_date, 4));
    form->addWidget(m_delete);

    m_error->setWordWrap(true);
    form->addWidget(m_error);

    // Set before the toggled connection below, so this initial value is not written back to
    // Settings.
    m_markers->setChecked(showsResetMarkers());
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    // clicked fires only on user action. showStore's setChecked therefore does not loop back into
    // the store, and a value the store refuses springs back.
    connect(m_recording, &QAbstractButton::clicked, this, [this](bool on) {
        m_history.setRecordingEnabled(on);
        showStore();
    });
    // activated fires only on user choice. If the raw value maps to no interval, the store is
    // untouched and showStore puts the menu back on the store's interval.
    connect(m_interval, &QComboBox::activated, this, [this](int index) {
        if (const auto interval = historySamplingIntervalFromRawValue(m_interval->itemData(index).toLongLong()))
            m_history.setInterval(*interval);
        showStore();
    });
    connect(m_markers, &QAbstractButton::toggled, this, &HistorySettingsView::setShowsResetMarkers);
    connect(m_delete, &QAbstractButton::clicked, this, &HistorySettingsView::askToDelete);

    // Any of these store changes re-reads the whole form.
    for (const auto changed : {&UsageHistoryStore::recordingEnabledChanged, &UsageHistoryStore::intervalChanged,
                               &UsageHistoryStore::storageBytesChanged, &UsageHistoryStore::firstRecordedAtChanged,
                               &UsageHistoryStore::errorMessageChanged})
        connect(&m_history, changed, this, &HistorySettingsView::showStore);
    showStore();
}

std::function<QWidget *(PopoverSlot &bubble)> HistorySettingsView::bubbleForm(UsageHistoryStore &history)
{
    // The store is captured by reference and must outlive the returned function and every form it
    // makes. Each close callback likewise holds its bubble by reference.
    return [&history](PopoverSlot &bubble) {
        auto *form = new HistorySettingsView(history, [&bubble] { bubble.close(); });
        // The deletion's question is a dialog of its own, and showing it shuts the
        // bubble. The form is still there: it opens again once the question is answered.
        bubble.setKeepWhileHidden([form = QPointer(form)] { return form && form->isConfirming(); });
        // The bubble reopens once the question is answered, whether the deletion was confirmed or
        // cancelled.
        connect(form, &HistorySettingsView::confirmationFinished, &bubble, &PopoverSlot::reshow);
        return form;
    };
}

bool HistorySettingsView::showsResetMarkers()
{
    return Settings::read(SettingsKeys::historyShowResetMarkers);
}

void HistorySettingsView::setShowsResetMarkers(bool shows)
{
    Settings::write(SettingsKeys::historyShowResetMarkers, shows);
}

QDate HistorySettingsView::cleanupDate() const
{
    return m_date->date();
}

void HistorySettingsView::setCleanupDate(QDate day)
{
    m_date->setDate(day);
}

HistorySettingsView::~HistorySettingsView()
{
    // m_confirmation is a QPointer, null when no question is open, so this delete does nothing
    // then.
    delete m_confirmation;
}

void HistorySettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // No later day than the one the form is shown on can be picked.
    m_date->setMaximumDate(HistorySettingsRules::today(m_clock()));
}

void HistorySettingsView::showStore()
{
    m_recording->setChecked(m_history.recordingEnabled());
    // If the store's interval is not in the menu, findData gives -1 and the menu shows no choice.
    m_interval->setCurrentIndex(m_interval->findData(rawValue(m_history.interval())));
    m_storage->setText(HistorySettingsRules::storageText(m_history.storageBytes()));
    m_delete->setEnabled(HistorySettingsRules::deletionEnabled(m_history.storageBytes(), m_history.firstRecordedAt()));
    const std::optional<QString> &error = m_history.errorMessage();
    m_error->setText(error.value_or(QString()));
    // The label is hidden whenever the store reports no error.
    m_error->setVisible(error.has_value());
}

void HistorySettingsView::askToDelete()
{
    // A second click while a question is open is ignored.
    if (m_confirmation)
        return;
    // The day is fixed when the question is asked; changing the picker afterwards does not change
    // what gets deleted.
    const QDate day = cleanupDate();
    // Sits over the panel the form opened from; Enter and Escape cancel, as
    // nothing can bring deleted history back.
    auto *box = new Alert(QMessageBox::Warning, HistorySettingsRules::confirmationTitle(day),
                          HistorySettingsRules::confirmationMessage(day), this);
    box->addCancelButton();
    QPushButton *confirm = box->addDestructiveButton(QStringLiteral("清理记录"));
    box->setObjectName(QStringLiteral("deletionConfirmation"));
    confirm->setObjectName(QStringLiteral("confirmDeletionButton"));
    m_confirmation = box;
    // finished fires on any close, so only a click on the destructive button counts as confirmed.
    // m_confirmation is cleared before confirmationFinished, so isConfirming is already false when
    // the bubble reacts. The box is deleted later because this runs inside its own signal.
    connect(box, &QMessageBox::finished, this, [this, box, confirm, day] {
        const bool confirmed = box->clickedButton() == confirm;
        m_confirmation = nullptr;
        box->deleteLater();
        if (confirmed) {
            // When no cutoff can be derived for the day, nothing is removed, but
            // confirmationFinished is still emitted.
            if (const auto cutoff = HistorySettingsRules::deletionCutoff(day))
                m_history.removeHistory(*cutoff);
        }
        emit confirmationFinished();
    });
    // open() shows the box without blocking, and the result arrives through finished.
    box->open();
}
