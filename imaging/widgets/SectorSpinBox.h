#pragma once
// A spin box of unsigned 64-bit values, for sector numbers of any disk.
// Typing accepts digits only; a text that is a number inside the range
// becomes the value at once, anything else leaves the value as it was
// (the owner reads text() to judge an entry).

#include <QAbstractSpinBox>
#include <cstdint>

class SectorSpinBox : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit SectorSpinBox(QWidget* parent = nullptr);

    std::uint64_t value() const { return value_; }
    std::uint64_t minimum() const { return minimum_; }
    std::uint64_t maximum() const { return maximum_; }
    // The value is kept inside the range; the text shows the value.
    void setRange(std::uint64_t minimum, std::uint64_t maximum);
    void setValue(std::uint64_t value);

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void stepBy(int steps) override;

signals:
    void valueChanged(std::uint64_t value);

protected:
    StepEnabled stepEnabled() const override;

private slots:
    void onTextChanged(const QString& text);

private:
    void showValue();

    std::uint64_t value_ = 0;
    std::uint64_t minimum_ = 0;
    std::uint64_t maximum_ = UINT64_MAX;
    bool showing_ = false;
};
