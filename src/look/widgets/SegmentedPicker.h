#pragma once

#include <QAbstractButton>
#include <QList>
#include <QStringList>
#include <QWidget>

// A segmented control: a rounded track of text segments, one of them chosen,
// which stands out of the track as a raised key. A click asks for a segment;
// the owner decides which one is chosen. Tab reaches every segment.
class SegmentedPicker final : public QWidget
{
    Q_OBJECT

public:
    explicit SegmentedPicker(const QStringList &titles, QWidget *parent = nullptr);

    // The first segment is chosen until this says otherwise.
    void setChosen(qsizetype index);
    const QList<QAbstractButton *> &segments() const { return m_segments; }

signals:
    void segmentClicked(qsizetype index);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QAbstractButton *> m_segments;
};
