#pragma once

// Why the reset-status website gave no usable answer. `throttled` carries the
// delay the website asked for; everything else is `unavailable`.
class ResetNewsError final
{
public:
    enum class Kind { throttled, unavailable };

    static ResetNewsError throttled(double delaySeconds) { return ResetNewsError(Kind::throttled, delaySeconds); }
    static ResetNewsError unavailable() { return ResetNewsError(Kind::unavailable, 0.0); }

    Kind kind() const { return m_kind; }
    bool isThrottled() const { return m_kind == Kind::throttled; }
    // Seconds to wait; 0 unless throttled.
    double delaySeconds() const { return m_delaySeconds; }

    bool operator==(const ResetNewsError &) const = default;

private:
    ResetNewsError(Kind kind, double delaySeconds) : m_kind(kind), m_delaySeconds(delaySeconds) { }

    Kind m_kind;
    double m_delaySeconds;
};
