/*
 * A spin box for unsigned 64-bit numbers, a range that QSpinBox with its int value cannot hold.
 * Typed text passes through validate and onTextChanged, while steps and program changes go through
 * setValue; both routes keep value_ inside the range and emit valueChanged only on a real change.
 */
#include "imaging/widgets/SectorSpinBox.h"

#include <QLineEdit>
#include <algorithm>

namespace {

bool allDigits(const QString& text)
{
    // Also true for empty text, so callers test for that first.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

}  // namespace

SectorSpinBox::SectorSpinBox(QWidget* parent) : QAbstractSpinBox(parent)
{
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    connect(lineEdit(), &QLineEdit::textChanged, this, &SectorSpinBox::onTextChanged);
    showValue();
}

void SectorSpinBox::setRange(std::uint64_t minimum, std::uint64_t maximum)
{
    // Limits given in the wrong order are swapped: 500 and 100 become 100 to 500.
    minimum_ = std::min(minimum, maximum);
    maximum_ = std::max(minimum, maximum);
    setValue(std::clamp(value_, minimum_, maximum_));
    showValue();
}

void SectorSpinBox::setValue(std::uint64_t value)
{
    value = std::clamp(value, minimum_, maximum_);
    const bool changed = value != value_;
    value_ = value;
    showValue();
    if (changed) emit valueChanged(value_);
}

void SectorSpinBox::showValue()
{
    const QString text = QString::number(value_);
    if (lineEdit()->text() == text) return;
    // Marks the text as set by the box itself, so onTextChanged ignores it.
    showing_ = true;
    lineEdit()->setText(text);
    showing_ = false;
}

void SectorSpinBox::onTextChanged(const QString& text)
{
    if (showing_ || text.isEmpty() || !allDigits(text) || text.size() > 20) return;
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok);
    // With a range of 100 to 500, typing 250 passes "2" and "25" without effect and changes the
    // value at "250".
    if (!ok || v < minimum_ || v > maximum_ || v == value_) return;
    value_ = v;
    emit valueChanged(value_);
}

QValidator::State SectorSpinBox::validate(QString& input, int&) const
{
    if (input.isEmpty()) return QValidator::Intermediate;
    if (!allDigits(input) || input.size() > 20) return QValidator::Invalid;
    bool ok = false;
    const qulonglong v = input.toULongLong(&ok);
    if (!ok) return QValidator::Invalid;
    return v >= minimum_ && v <= maximum_ ? QValidator::Acceptable : QValidator::Intermediate;
}

void SectorSpinBox::fixup(QString& input) const
{
    // Unfinished input falls back to the last accepted value.
    input = QString::number(value_);
}

void SectorSpinBox::stepBy(int steps)
{
    // Comparing with the room left avoids wrapping past 64 bits: at 495 of 500, ten steps up give
    // 500.
    std::uint64_t v = value_;
    if (steps > 0)
        v = maximum_ - v < std::uint64_t(steps) ? maximum_ : v + std::uint64_t(steps);
    else if (steps < 0)
        v = v - minimum_ < std::uint64_t(-std::int64_t(steps)) ? minimum_ : v - std::uint64_t(-std::int64_t(steps));
    setValue(v);
    lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled SectorSpinBox::stepEnabled() const
{
    StepEnabled e = StepNone;
    if (value_ > minimum_) e |= StepDownEnabled;
    if (value_ < maximum_) e |= StepUpEnabled;
    return e;
}
