/*
 * Builds the panel's top bar: window controls, the window picker, a drag spacer, an error mark,
 * the reset-history button and one button per provider brand. User actions leave in two ways:
 * window actions become this bar's own signals, while provider, window and reset-list choices call
 * the model directly when one is given. setValues() pushes the model's values back into every
 * control. It rebuilds the picker's items only when they change, under a signal blocker; the
 * picker's activated signal reports user choices, so the bar's own filling and selecting are not
 * sent back to the model.
 */
#include "history_panel/widgets/HistoryFilterBar.h"

#include "history_panel/HistoryPanelModel.h"
#include "history_panel/widgets/HistoryProviderButton.h"
#include "look/widgets/SymbolButton.h"
#include "look/widgets/SymbolView.h"
#include "look/widgets/WindowControlBar.h"
#include "look/widgets/WindowPointerInteractionView.h"

#include <QComboBox>
#include <QHBoxLayout>

namespace {

constexpr int itemSpacing = 14;
constexpr int providerSpacing = 2;
// Bounds on the picker's width, which otherwise follows its longest item.
constexpr int pickerMinimumWidth = 90;
constexpr int pickerMaximumWidth = 170;

} // namespace

HistoryFilterBar::HistoryFilterBar(HistoryPanelModel *model, QWidget *parent)
    : QWidget(parent), m_controlBar(new WindowControlBar(this)), m_windowPicker(new QComboBox(this)),
      m_dragSpacer(new WindowDragHitView(this)),
      m_errorMark(new SymbolView(QStringLiteral("exclamationmark.circle"), 14, QFont::Medium, QSize(20, 26), this)),
      m_resetHistoryButton(new SymbolButton(QStringLiteral("clock.arrow.circlepath"),
                                            HistoryPanelLayout::resetHistoryButtonText(), QSize(24, 26), 16,
                                            Tint::secondary(), this))
{
    setObjectName(QStringLiteral("historyFilterBar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(itemSpacing);

    // The control bar's own drag strip and the spacer share the free width.
    layout->addWidget(m_controlBar, 1, Qt::AlignVCenter);

    m_windowPicker->setObjectName(QStringLiteral("windowPicker"));
    m_windowPicker->setMinimumWidth(pickerMinimumWidth);
    m_windowPicker->setMaximumWidth(pickerMaximumWidth);
    // AdjustToContents sizes the combo box to its items, within the 90 to 170 point bounds.
    m_windowPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // TabFocus lets the picker take keyboard focus by tabbing but not from a click.
    m_windowPicker->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(m_windowPicker, 0, Qt::AlignVCenter);

    m_dragSpacer->setObjectName(QStringLiteral("dragSpacer"));
    // At least 12 points stay free to drag the window even when the bar is crowded.
    m_dragSpacer->setMinimumWidth(12);
    m_dragSpacer->setFixedHeight(26);
    m_dragSpacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(m_dragSpacer, 1, Qt::AlignVCenter);

    m_errorMark->setObjectName(QStringLiteral("errorMark"));
    m_errorMark->setTint(Tint::of(PaletteColor::paceYellow));
    // A tooltip needs the pointer; the mark takes no clicks but shows its message.
    m_errorMark->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Hidden until setValues() finds an error in the store.
    m_errorMark->hide();
    layout->addWidget(m_errorMark, 0, Qt::AlignVCenter);

    m_resetHistoryButton->setObjectName(QStringLiteral("resetHistoryButton"));
    m_resetHistoryButton->setTakesTabFocus(true);
    layout->addWidget(m_resetHistoryButton, 0, Qt::AlignVCenter);

    auto *providers = new QHBoxLayout;
    providers->setContentsMargins(0, 0, 0, 0);
    providers->setSpacing(providerSpacing);
    // Buttons are appended in allProviderBrands' order, which setValues() relies on when it
    // matches them to providerButtons() by index.
    for (const ProviderBrand provider : allProviderBrands) {
        auto *button = new HistoryProviderButton(provider, this);
        providers->addWidget(button);
        m_providerButtons.append(button);
        if (model)
            connect(button, &QAbstractButton::clicked, model, [model, provider] { model->setProvider(provider); });
    }
    layout->addLayout(providers);

    // Closing, resizing and refreshing are left to the bar's owner; a double-click on the control
    // bar or on the spacer toggles the expanded state.
    connect(m_controlBar, &WindowControlBar::hideRequested, this, &HistoryFilterBar::closeRequested);
    connect(m_controlBar, &WindowControlBar::resizeRequested, this, &HistoryFilterBar::toggleExpandedRequested);
    connect(m_controlBar, &WindowControlBar::doubleClicked, this, &HistoryFilterBar::toggleExpandedRequested);
    connect(m_controlBar, &WindowControlBar::refreshRequested, this, &HistoryFilterBar::refreshRequested);
    connect(m_dragSpacer, &WindowDragHitView::doubleClicked, this, &HistoryFilterBar::toggleExpandedRequested);
    if (model) {
        connect(m_resetHistoryButton, &QAbstractButton::clicked, model, &HistoryPanelModel::openResetList);
        // The item's data, not its shown text, names the window passed to the model.
        connect(m_windowPicker, &QComboBox::activated, model,
                [this, model](int index) { model->setWindowID(m_windowPicker->itemData(index).toString()); });
    }
}

void HistoryFilterBar::setValues(const HistoryPanelValues &values)
{
    const HistoryStoreSnapshot &store = values.store();
    m_controlBar->setRefreshing(store.isLoading);

    const HistoryPanelLayout::WindowPicker picker = HistoryPanelLayout::windowPicker(values);
    setPickerItems(picker);
    m_windowPicker->setEnabled(picker.enabled);
    m_windowPicker->setToolTip(picker.toolTip);
    m_windowPicker->setAccessibleName(picker.accessibilityLabel);
    // A selected value matching no item gives -1 and leaves the current choice as it is; the index
    // is set only when it differs.
    const int selected = m_windowPicker->findData(picker.selectedValue);
    if (selected >= 0 && selected != m_windowPicker->currentIndex())
        m_windowPicker->setCurrentIndex(selected);

    const auto error = HistoryPanelLayout::errorMark(store);
    // The mark shows only when errorMark() returns a message; otherwise its tool tip and
    // accessible name are cleared.
    m_errorMark->setVisible(error.has_value());
    m_errorMark->setToolTip(error.value_or(QString()));
    m_errorMark->setAccessibleName(error.value_or(QString()));

    const QList<HistoryPanelLayout::ProviderButton> buttons
        = HistoryPanelLayout::providerButtons(values.state().provider);
    // Only as many buttons as both lists hold are updated.
    for (qsizetype i = 0; i < buttons.size() && i < m_providerButtons.size(); ++i)
        m_providerButtons[i]->setButton(buttons[i]);
}

void HistoryFilterBar::setPickerItems(const HistoryPanelLayout::WindowPicker &picker)
{
    // Equal items skip the rebuild, so the current index stays untouched.
    if (picker.items == m_pickerItems)
        return;
    m_pickerItems = picker.items;
    // Filling the list is the view's own doing, not the user's choice.
    const QSignalBlocker blocker(m_windowPicker);
    // The blocker lasts to the end of the function, covering the clear and every added item.
    m_windowPicker->clear();
    for (const auto &item : picker.items)
        m_windowPicker->addItem(item.text, item.value);
}
