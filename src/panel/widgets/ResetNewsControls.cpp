/*
 * Builds the two buttons at the end of the control bar and keeps the state they act on. setState
 * and setNow store the news state, the clock and the zone and rebuild the globe's tooltip from
 * ResetNewsLink. A click on the globe asks ResetNewsLink for the address and hands it to the
 * opener given or, without one, to QDesktopServices. The gear opens a PopoverSlot holding a form
 * built anew by the settings factory.
 */
#include "panel/widgets/ResetNewsControls.h"

#include "look/widgets/Popover.h"
#include "look/widgets/SymbolButton.h"
#include "panel/ResetNewsLink.h"

#include <QDesktopServices>
#include <QHBoxLayout>

ResetNewsControls::ResetNewsControls(SettingsForm settingsForm, QWidget *parent, UrlOpener openUrl)
    : QWidget(parent), m_settingsForm(std::move(settingsForm)), m_openUrl(std::move(openUrl)),
      m_website(new SymbolButton(QStringLiteral("globe"), QString(), QSize(24, 26), 14.0)),
      m_settings(new SymbolButton(QStringLiteral("gearshape"), QStringLiteral("设置"), QSize(24, 26), 14.0))
{
    // The system zone holds until the first setState or setNow.
    m_timeZone = QTimeZone::systemTimeZone();
    m_settingsSlot = new PopoverSlot(this);
    if (!m_openUrl)
        m_openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    m_website->setObjectName(QStringLiteral("websiteButton"));
    m_settings->setObjectName(QStringLiteral("settingsButton"));
    m_website->setAccessibleName(QStringLiteral("打开 Codex 公共重置消息网站"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_website, 0, Qt::AlignVCenter);
    layout->addWidget(m_settings, 0, Qt::AlignVCenter);
    connect(m_website, &QAbstractButton::clicked, this, &ResetNewsControls::openWebsite);
    connect(m_settings, &QAbstractButton::clicked, this, [this] { setShowingSettings(true); });
    // The globe has a tooltip from the default state before any setState.
    updateTooltip();
}

void ResetNewsControls::setState(const ResetNewsState &state, Date now, const QTimeZone &timeZone)
{
    m_state = state;
    m_now = now;
    m_timeZone = timeZone;
    updateTooltip();
}

void ResetNewsControls::setNow(Date now, const QTimeZone &timeZone)
{
    m_now = now;
    m_timeZone = timeZone;
    updateTooltip();
}

QString ResetNewsControls::websiteTooltip() const
{
    return ResetNewsLink::websiteTooltip(m_state, m_now, m_timeZone);
}

QUrl ResetNewsControls::destination() const
{
    return ResetNewsLink::destination(m_state);
}

void ResetNewsControls::updateTooltip()
{
    const QString tooltip = websiteTooltip();
    if (tooltip != m_website->toolTip())
        m_website->setToolTip(tooltip);
}

void ResetNewsControls::openWebsite()
{
    const QUrl url = destination();
    // Only an address ResetNewsLink::isOpenable accepts is opened; otherwise the click does
    // nothing.
    if (ResetNewsLink::isOpenable(url))
        m_openUrl(url);
}

void ResetNewsControls::setShowingSettings(bool showing)
{
    if (showing == showingSettings())
        return;
    if (!showing) {
        m_settingsSlot->close();
        return;
    }
    // Without a factory the gear opens nothing.
    if (!m_settingsForm)
        return;
    // A new form on every opening: today's date and no confirmation pending.
    m_settingsView = m_settingsForm(*m_settingsSlot);
    // m_settingsView is a QPointer, so it turns null once the form is deleted.
    m_settingsSlot->open(m_settingsView, m_settings);
}
