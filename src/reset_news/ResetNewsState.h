#pragma once

#include "platform/Date.h"

#include <QString>
#include <QStringView>
#include <QUrl>
#include <optional>

// One announced or forecast reset of the Codex quota as the reset-status
// website reports it. Only the percentage may change after construction.
class WebsiteResetReference final
{
public:
    // Raw values in this order: "center", "deadline", "forecastWindow".
    enum class TargetKind { center, deadline, forecastWindow };
    // Raw values in this order: "unknown", "low", "medium", "high", "announced".
    enum class Confidence { unknown, low, medium, high, announced };

    WebsiteResetReference(Date startAt, Date referenceAt, Date windowStartAt, Date windowEndAt, TargetKind targetKind,
                          std::optional<double> confidencePercent = std::nullopt);

    static QString rawValue(TargetKind kind);
    static QString rawValue(Confidence confidence);
    // Nothing for any text other than an exact raw value.
    static std::optional<TargetKind> targetKindFromRawValue(QStringView raw);
    static std::optional<Confidence> confidenceFromRawValue(QStringView raw);

    Date startAt() const { return m_startAt; }
    Date referenceAt() const { return m_referenceAt; }
    Date windowStartAt() const { return m_windowStartAt; }
    Date windowEndAt() const { return m_windowEndAt; }
    TargetKind targetKind() const { return m_targetKind; }
    std::optional<double> confidencePercent() const { return m_confidencePercent; }
    void setConfidencePercent(std::optional<double> percent) { m_confidencePercent = percent; }

    Confidence confidence() const;
    // "网站目标：1小时 30分钟后 · 账户恢复待确认" and the like, counted from `at`.
    QString description(Date at) const;
    QString confidenceDescription() const;

    bool operator==(const WebsiteResetReference &) const = default;

private:
    Date m_startAt;
    Date m_referenceAt;
    Date m_windowStartAt;
    Date m_windowEndAt;
    TargetKind m_targetKind;
    std::optional<double> m_confidencePercent;
};

// The reset news as last fetched. No equality on purpose: users compare `reference`.
struct ResetNewsState final
{
    std::optional<QString> headline;
    std::optional<QString> detail;
    std::optional<QUrl> sourceURL;
    std::optional<Date> updatedAt;
    bool isLoading = false;
    // A status or error line; one that is not blank hides the reference.
    std::optional<QString> message;
    std::optional<Date> expiresAt;
    bool sourceIsStale = false;
    std::optional<WebsiteResetReference> reference;

    bool canShowReference(Date at) const;
};
