#pragma once

#include "history_panel/HistoryPanelLayout.h"

#include <QList>
#include <QWidget>

class HistoryPanelModel;
class HistoryProviderButton;
class SymbolButton;
class SymbolView;
class QComboBox;
class WindowControlBar;
class WindowDragHitView;

// The row at the top of the history view: the window controls, the quota
// window picker, a strip by which the panel is dragged, the error mark, the
// reset-history button and the provider switch.
class HistoryFilterBar final : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryFilterBar(HistoryPanelModel *model, QWidget *parent = nullptr);

    void setValues(const HistoryPanelValues &values);

    WindowControlBar *controlBar() const { return m_controlBar; }
    QComboBox *windowPicker() const { return m_windowPicker; }
    WindowDragHitView *dragSpacer() const { return m_dragSpacer; }
    SymbolView *errorMark() const { return m_errorMark; }
    SymbolButton *resetHistoryButton() const { return m_resetHistoryButton; }
    const QList<HistoryProviderButton *> &providerButtons() const { return m_providerButtons; }

signals:
    void closeRequested();
    void toggleExpandedRequested();
    void refreshRequested();

private:
    void setPickerItems(const HistoryPanelLayout::WindowPicker &picker);

    WindowControlBar *m_controlBar;
    QComboBox *m_windowPicker;
    WindowDragHitView *m_dragSpacer;
    SymbolView *m_errorMark;
    SymbolButton *m_resetHistoryButton;
    QList<HistoryProviderButton *> m_providerButtons;
    QList<HistoryPanelLayout::PickerItem> m_pickerItems;
};
