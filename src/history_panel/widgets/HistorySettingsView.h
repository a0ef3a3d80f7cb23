#pragma once

#include "platform/Date.h"

#include <QDate>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QComboBox;
class QDateEdit;
class PopoverSlot;
class TintedText;
class UsageHistoryStore;

// The small settings form of the usage history: recording on or off, the
// sampling interval, whether the charts mark resets, the storage the history
// takes, and the deletion of everything before a chosen day after a
// confirmation. It decides nothing itself: each change goes to the history
// store, and every control shows what the store publishes, so a change the
// store refuses springs back.
class HistorySettingsView final : public QWidget
{
    Q_OBJECT

public:
    HistorySettingsView(UsageHistoryStore &history, std::function<void()> onClose, QWidget *parent = nullptr,
                        Clock clock = &Date::now);
    // An open question goes with the form: it belongs to another window.
    ~HistorySettingsView() override;

    // Makes a new form at each call for the bubble of a gear: its close button
    // shuts the bubble, which stays, hidden, while the deletion's question is open.
    static std::function<QWidget *(PopoverSlot &bubble)> bubbleForm(UsageHistoryStore &history);

    QDate cleanupDate() const;
    void setCleanupDate(QDate day);
    bool isConfirming() const { return m_confirmation != nullptr; }
    // The open confirmation; null when none is asked.
    QMessageBox *confirmation() const { return m_confirmation; }

    // The persisted switch of the charts' reset information.
    static bool showsResetMarkers();
    static void setShowsResetMarkers(bool shows);

    QAbstractButton *recordingToggle() const { return m_recording; }
    QAbstractButton *markersToggle() const { return m_markers; }
    QComboBox *intervalMenu() const { return m_interval; }
    QDateEdit *datePicker() const { return m_date; }
    QAbstractButton *deleteButton() const { return m_delete; }
    QAbstractButton *closeButton() const { return m_close; }
    TintedText *storageLabel() const { return m_storage; }
    TintedText *errorLabel() const { return m_error; }

signals:
    // The deletion was confirmed or cancelled and its question is gone.
    void confirmationFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showStore();
    void askToDelete();

    UsageHistoryStore &m_history;
    std::function<void()> m_onClose;
    Clock m_clock;
    QAbstractButton *m_close;
    QAbstractButton *m_recording;
    QComboBox *m_interval;
    QAbstractButton *m_markers;
    TintedText *m_storage;
    QDateEdit *m_date;
    QAbstractButton *m_delete;
    TintedText *m_error;
    QPointer<QMessageBox> m_confirmation;
};
