/*
 * Checks brand icons that turn while the provider reports activity. A fake source feeds each brand
 * a rotation period and a tool tip. Icons under a widget given a source get a layer view; icons
 * without one draw a still logo. The per-brand ticker runs only while such a view is seen and
 * turning, or turning back upright. Frame intervals are bounded, icons of one brand share one
 * angle, diagnostic snapshots list the live views, and clicks on an icon reach the button under
 * it.
 */
#include "look/widgets/ProviderBrandIcon.h"
#include "look/widgets/PaletteColors.h"
#include "look/widgets/ProviderBrandLayerView.h"
#include "look/widgets/ProviderBrandTicker.h"
#include "quota/ProviderBrandActivitySource.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace {

// Keeps activity per brand in memory, with default activity for a brand never set.
class FakeActivitySource final : public ProviderBrandActivitySource
{
public:
    ProviderBrandActivity activity(ProviderBrand brand) const override
    {
        const auto found = m_activity.find(brand);
        return found == m_activity.end() ? ProviderBrandActivity {} : found->second;
    }

    // Stores the period and tool tip, then emits activityChanged so listening icons update at
    // once, before any event processing.
    void set(ProviderBrand brand, std::optional<double> period, const QString &help = {})
    {
        m_activity[brand] = {period, help};
        emit activityChanged(brand);
    }

private:
    std::map<ProviderBrand, ProviderBrandActivity> m_activity;
};

// The ticker is reached through forBrand, so its state is shared by every icon of a brand across
// these tests. Each test leaves it stopped.
bool ticking(ProviderBrand brand)
{
    return ProviderBrandTicker::forBrand(brand).isRunning();
}

// A window whose icons read `source`, like the application's panels.
struct Window
{
    // Gives the top widget the source; icons later added through the layout already have a layer
    // view right after construction.
    explicit Window(ProviderBrandActivitySource *source)
    {
        ProviderBrandIcon::setActivitySource(&top, source);
        auto *layout = new QVBoxLayout(&top);
        codex = new ProviderBrandIcon(ProviderBrand::codex);
        claude = new ProviderBrandIcon(ProviderBrand::claude);
        layout->addWidget(codex);
        layout->addWidget(claude);
        top.resize(60, 60);
    }

    QWidget top;
    ProviderBrandIcon *codex;
    ProviderBrandIcon *claude;
};

} // namespace

TEST(ProviderBrandIconTest, WithoutSourceTheLogoStandsStillInItsColour)
{
    ProviderBrandIcon codex(ProviderBrand::codex);
    codex.resize(48, 48);
    codex.show();
    // Without a source there is no layer view, no diagnostics entry and no timer.
    EXPECT_EQ(codex.layerView(), nullptr);
    EXPECT_TRUE(ProviderBrandLayerView::diagnosticSnapshots().isEmpty());
    EXPECT_FALSE(ticking(ProviderBrand::codex));
    EXPECT_EQ(codex.sizeHint(), QSize(18, 18));

    QImage image(codex.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    codex.render(&image);
    // The pixel near the top middle lies on a ring segment, drawn in the palette's label colour.
    EXPECT_EQ(image.pixel(24, 3), Color::label(codex.palette()).rgba()); // a ring segment
}

TEST(ProviderBrandIconTest, SpinsOnlyWhileSeenAndTurnsBackWhenWorkEnds)
{
    FakeActivitySource source;
    source.set(ProviderBrand::claude, 4.0, QStringLiteral("正在运行"));
    Window window(&source);
    ProviderBrandLayerView *layer = window.claude->layerView();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(window.claude->toolTip(), QStringLiteral("正在运行"));
    // A period alone does not start the timer; the icon must first be shown.
    EXPECT_FALSE(ticking(ProviderBrand::claude)); // not shown yet

    window.top.show();
    ASSERT_TRUE(TestSupport::processEventsUntil([] { return ticking(ProviderBrand::claude); }));
    EXPECT_FALSE(ticking(ProviderBrand::codex)); // idle icon: no timer
    // The ticker interval comes from the same frameInterval rule tested below, which gives 34 ms
    // for 4 s.
    EXPECT_EQ(layer->rotation().animatedDuration(), 4.0);
    EXPECT_EQ(ProviderBrandTicker::forBrand(ProviderBrand::claude).interval(), ProviderBrandTicker::frameInterval(4.0));

    const struct
    {
        const char *name;
        std::function<void()> suspend;
        std::function<void()> resume;
    } suspensions[] = {
        {"window hidden", [&] { window.top.hide(); }, [&] { window.top.show(); }},
        {"window minimised", [&] { window.top.showMinimized(); }, [&] { window.top.showNormal(); }},
        {"icon hidden", [&] { window.claude->hide(); }, [&] { window.claude->show(); }},
    };
    // Each way of going unseen must stop the timer and set the logo upright at once, without a
    // turn back. It must also keep the requested 4 s, so that showing the icon again resumes
    // turning.
    for (const auto &s : suspensions) {
        s.suspend();
        EXPECT_TRUE(TestSupport::processEventsUntil([] { return !ticking(ProviderBrand::claude); })) << s.name;
        EXPECT_EQ(layer->presentationAngle(), 0.0) << s.name; // upright at once
        EXPECT_EQ(layer->rotation().requestedDuration(), 4.0) << s.name;
        s.resume();
        EXPECT_TRUE(TestSupport::processEventsUntil([] { return ticking(ProviderBrand::claude); })) << s.name;
    }

    // Work ends: a short turn back, then no timer.
    source.set(ProviderBrand::claude, std::nullopt, QStringLiteral("空闲"));
    EXPECT_EQ(window.claude->toolTip(), QStringLiteral("空闲"));
    // The animated period goes away at once, but the timer runs on for the short turn back before
    // stopping upright.
    EXPECT_FALSE(layer->rotation().animatedDuration().has_value());
    EXPECT_TRUE(TestSupport::processEventsUntil([] { return !ticking(ProviderBrand::claude); }));
    EXPECT_EQ(layer->presentationAngle(), 0.0);
}

TEST(ProviderBrandIconTest, FramesComeAtMostThirtyAndAtLeastTenTimesASecond)
{
    // Worked cases: with 3° steps a turn has 120 steps, so 6 s gives 50 ms. Four seconds would
    // give 33.3 ms, below the 34 ms floor (30 frames a second), so it gets 34. Twelve seconds and
    // longer are capped at 100 ms. No period, zero and NaN all take the fastest interval.
    const struct
    {
        const char *name;
        std::optional<double> period;
        int milliseconds;
    } cases[] = {
        {"fastest period", 2.0, 34},
        {"3 s", 3.0, 34},
        {"4 s: steps of 3° would come faster than 30 a second", 4.0, 34},
        {"6 s: steps of 3°", 6.0, 50},
        {"slowest period", 12.0, 100},
        {"slower still", 60.0, 100},
        {"turning back upright", std::nullopt, 34},
        {"no turn", 0.0, 34},
        {"not a number", std::nan(""), 34},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProviderBrandTicker::frameInterval(c.period), c.milliseconds) << c.name;
}

TEST(ProviderBrandIconTest, ChangesThatKeepTheAngleWaitForTheNextFrame)
{
    const struct
    {
        const char *name;
        std::optional<double> period;
    } cases[] = {
        {"a new period goes on from the angle reached", 3.0},
        {"the turn back starts where the logo stands", std::nullopt},
    };
    // Each case gets its own source and window, so the first case's state cannot carry into the
    // second.
    for (const auto &c : cases) {
        FakeActivitySource source;
        source.set(ProviderBrand::claude, 4.0);
        Window window(&source);
        window.top.show();
        ASSERT_TRUE(TestSupport::processEventsUntil([] { return ticking(ProviderBrand::claude); })) << c.name;
        // Past upright, so that a turn back has a way to go.
        ASSERT_TRUE(TestSupport::processEventsUntil([&] {
            return std::abs(window.claude->layerView()->presentationAngle()) > 0.5;
        })) << c.name;

        // Flushes only update requests already posted and counts the ones delivered. The first
        // call drains what was pending, so the second counts only what the change itself posted.
        const auto countFrames = [&] {
            TestSupport::EventCounter counter(&window.top, QEvent::UpdateRequest);
            // Only what is already asked for: no timer runs meanwhile.
            QCoreApplication::sendPostedEvents(&window.top, QEvent::UpdateRequest);
            return counter.count;
        };
        countFrames();
        source.set(ProviderBrand::claude, c.period);
        // Neither a new period nor the start of a turn back may post its own repaint. The running
        // ticker's next frame picks the change up.
        EXPECT_EQ(countFrames(), 0) << c.name;
        EXPECT_TRUE(ticking(ProviderBrand::claude)) << c.name; // the frames go on
    }
}

TEST(ProviderBrandIconTest, IconsOfOneBrandTurnInStep)
{
    FakeActivitySource source;
    source.set(ProviderBrand::codex, 6.0);
    Window first(&source);
    first.top.show();
    ASSERT_TRUE(TestSupport::processEventsUntil([] { return ticking(ProviderBrand::codex); }));
    Window second(&source);
    second.top.show();
    // The second window joins later; waiting until its view has the 6 s period ensures it has
    // picked up the shared brand clock.
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return second.codex->layerView()->rotation().animatedDuration() == 6.0; }));
    // Both views are asked for the angle one second ahead on the shared media time. They agree
    // exactly because both take their phase from the same brand clock.
    const double at = ProviderBrandRotationClock::mediaTime() + 1.0;
    EXPECT_DOUBLE_EQ(first.codex->layerView()->rotation().angleAt(at),
                     second.codex->layerView()->rotation().angleAt(at));

    // Taking the source away leaves still logos and no timer.
    ProviderBrandIcon::setActivitySource(&first.top, nullptr);
    ProviderBrandIcon::setActivitySource(&second.top, nullptr);
    EXPECT_EQ(first.codex->layerView(), nullptr);
    EXPECT_FALSE(ticking(ProviderBrand::codex));
}

TEST(ProviderBrandIconTest, DiagnosticsListLiveViewsWithTheirWindowFacts)
{
    FakeActivitySource source;
    source.set(ProviderBrand::codex, 3.0);
    auto window = std::make_unique<Window>(&source);
    // Snapshots exist before anything is shown, one per live view, codex first and then claude.
    // Codex has requested 3 s but is not yet animated. Claude was never set, so its requested
    // duration is null.
    const QJsonArray unshown = ProviderBrandLayerView::diagnosticSnapshots();
    ASSERT_EQ(unshown.size(), 2);
    const QJsonObject codex = unshown.at(0).toObject();
    EXPECT_EQ(codex.size(), 21);
    EXPECT_EQ(codex.value("brand"), "codex");
    EXPECT_EQ(codex.value("requestedDuration"), 3.0);
    EXPECT_TRUE(codex.value("animatedDuration").isNull());
    EXPECT_TRUE(codex.value("windowNumber").isNull());
    for (const char *key : {"windowVisible", "windowMiniaturized", "windowOcclusionVisible", "canAnimate",
                            "hasRotationAnimation", "appHidden", "reduceMotion"})
        EXPECT_EQ(codex.value(QLatin1String(key)), false) << key;
    EXPECT_EQ(unshown.at(1).toObject().value("brand"), "claude");
    EXPECT_TRUE(unshown.at(1).toObject().value("requestedDuration").isNull());

    window->top.show();
    ASSERT_TRUE(TestSupport::processEventsUntil([] { return ticking(ProviderBrand::codex); }));
    // Once shown, the view can animate, has a rotation at 3 s, a window number and a real width.
    const QJsonObject shown = ProviderBrandLayerView::diagnosticSnapshots().at(0).toObject();
    EXPECT_EQ(shown.value("canAnimate"), true);
    EXPECT_EQ(shown.value("hasRotationAnimation"), true);
    EXPECT_EQ(shown.value("rotationAnimationDuration"), 3.0);
    EXPECT_FALSE(shown.value("windowNumber").isNull());
    EXPECT_GT(shown.value("width").toInt(), 0);

    // Destroying the window removes both views from the diagnostics and stops the ticker.
    window.reset();
    EXPECT_TRUE(ProviderBrandLayerView::diagnosticSnapshots().isEmpty());
    EXPECT_FALSE(ticking(ProviderBrand::codex));
}

TEST(ProviderBrandIconTest, ClickOnTheIconReachesTheButtonBeneath)
{
    FakeActivitySource source;
    QPushButton button;
    ProviderBrandIcon::setActivitySource(&button, &source);
    auto *icon = new ProviderBrandIcon(ProviderBrand::claude, &button);
    icon->setGeometry(4, 4, 18, 18);
    button.resize(80, 26);
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });

    QWidget *hit = button.childAt(12, 12);
    // The layer view does not take the hit, so childAt returns the icon itself.
    ASSERT_EQ(hit, icon); // the spinning view lets the pointer through to the icon
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, QPointF(8, 8), icon->mapToGlobal(QPointF(8, 8)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        // A press and release sent to the icon must end up as exactly one click of the button
        // under it.
        QApplication::sendEvent(hit, &event);
    }
    EXPECT_EQ(clicks, 1);
}
