#pragma once

#include <QWidget>

// A hairline across the width in the text colour, at `lineAlpha` times
// `opacity`; it takes no clicks. The two views take the platform's separator
// at different strengths: the panel between its cards and in its settings,
// the history view in its strip and reset details.
class Divider final : public QWidget
{
    Q_OBJECT

public:
    static constexpr double panelLine = 0.24;
    static constexpr double historyLine = 0.22;

    explicit Divider(double opacity, double lineAlpha = panelLine, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_opacity;
    double m_lineAlpha;
};
