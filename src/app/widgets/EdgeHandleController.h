#pragma once

#include "app/EdgePlacement.h"
#include "look/widgets/FloatingQuotaPanel.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <optional>

class PanelCrossFade;
class QSettings;
class QWidget;

// The edge widget's window: where it goes, what it shows, and what it
// remembers across launches. The numbers come from EdgePlacement; this
// applies them to the window, builds the widget's content for its edge and
// follows the content's size reports and the user's drags. Main thread only.
class EdgeHandleController final : public QObject
{
    Q_OBJECT

public:
    // The widget content's callbacks; each holds the controller weakly.
    struct ViewCallbacks
    {
        std::function<void()> onExpand;
        std::function<void()> onDragEnded;
        // The widget's measured size; applied later, on the main thread.
        std::function<void(QSizeF)> onSizeChange;
    };

    struct Services
    {
        // The quota panel's frame, and the size it takes when it expands beside the widget.
        std::function<QRectF()> panelFrame;
        std::function<QSizeF()> panelSize;
        // The content for one edge; without it (or with null) the widget is a bare glass.
        std::function<QWidget *(ScreenEdge, ViewCallbacks)> content;
        // What the widget's expand gesture asks for.
        std::function<void()> expand;
        // Whether the placement is saved; read as saved all the same.
        bool savesPlacement = true;
    };

    // Makes the widget's window (hidden) and restores the saved placement.
    EdgeHandleController(QSettings &settings, PanelCrossFade &crossFade, Services services, QObject *parent = nullptr);
    ~EdgeHandleController() override;

    FloatingQuotaPanel *handle() const { return m_handle; }
    const EdgePlacement::Placement &placement() const { return m_placement; }
    ScreenEdge edge() const { return m_placement.edge; }

    // The widget's frame now; nothing without screens.
    std::optional<QRectF> handleFrame() const;
    // The quota panel's frame beside the widget at `anchor`, and beside the
    // widget where it stands now (its saved frame while hidden).
    QRectF expandedFrame(const QRectF &anchor) const;
    QRectF expandedFrame() const;
    // Edge and docking before the quota panel at `panelFrame` collapses.
    void prepareHandlePlacement(const QRectF &panelFrame);
    // The widget's share of a collapse of the quota panel at `panelFrame`:
    // edge and docking chosen and saved, the frame and the content.
    void collapse(const QRectF &panelFrame);
    // Applies the frame and rebuilds the content when its edge changed.
    void positionHandle();
    // Applies the frame without a rebuild.
    void applyHandleFrame();
    void saveHandlePlacement();
    // A size report of the content; held back while the user presses or drags the widget.
    void resizeHandle(QSizeF size);
    // Edge and docking from where the user dropped the widget.
    void finishHandleDrag();

private:
    void restoreHandlePlacement();
    void setHandleFrame(const QRectF &frame);
    ViewCallbacks viewCallbacks(int generation);

    QSettings &m_settings;
    PanelCrossFade &m_crossFade;
    Services m_services;
    QPointer<FloatingQuotaPanel> m_handle;
    // The widget's frame, size, docking and edge.
    EdgePlacement::Placement m_placement;
    // The edge the content was built for, and the count of builds.
    std::optional<ScreenEdge> m_renderedHandleEdge;
    int m_handleViewGeneration = 0;
};
