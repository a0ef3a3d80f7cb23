#pragma once

#include <QAbstractButton>

// A plain destructive button: a trash symbol and its words in red, darker
// while pressed, faded while disabled. It takes no focus and the width it is given.
class DeleteButton final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit DeleteButton(const QString &label, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
