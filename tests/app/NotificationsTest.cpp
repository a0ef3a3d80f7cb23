/*
 * Checks that notifications posted on the D-Bus session bus reach observers registered for their
 * name, and that an object filter narrows what an observer receives. A raw listener records the
 * Posted signal's three string arguments without the observer's decoding. This shows the wire
 * form: empty strings for a missing object or user info, and user info as compact JSON. The test
 * is skipped when no session bus address is set.
 */
#include "platform/widgets/Notifications.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

namespace {

// What travels on the bus, read without the observer's decoding.
class RawListener final : public QObject
{
    Q_OBJECT

public:
    RawListener()
    {
        // The empty service matches any sender; the slot's three QString parameters must match the
        // Posted signal's arguments for the connection to be made.
        QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/local/kavelin"),
                                              QStringLiteral("local.kavelin.Notifications"), QStringLiteral("Posted"),
                                              this, SLOT(record(QString, QString, QString)));
    }
    // Each entry is name, object and userInfo exactly as they came off the bus, in arrival order.
    QList<QStringList> received;

public slots:
    void record(const QString &name, const QString &object, const QString &userInfo)
    {
        received.append({name, object, userInfo});
    }
};

struct Delivery
{
    QString object;
    QJsonObject userInfo;
};

} // namespace

TEST(NotificationsTest, PostedNotificationsReachObserversOfTheirName)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus";

    RawListener raw;
    Notifications::Observer any(QStringLiteral("local.kavelin.test.one"));
    Notifications::Observer filtered(QStringLiteral("local.kavelin.test.one"));
    filtered.setObjectFilter(QStringLiteral("wanted"));
    ASSERT_TRUE(any.isListening());
    QList<Delivery> toAny;
    QList<Delivery> toFiltered;
    QObject::connect(&any, &Notifications::Observer::posted, [&](const QString &object, const QJsonObject &info) {
        toAny.append({object, info});
    });
    QObject::connect(&filtered, &Notifications::Observer::posted, [&](const QString &object, const QJsonObject &info) {
        toFiltered.append({object, info});
    });

    EXPECT_TRUE(Notifications::post(QStringLiteral("local.kavelin.test.other")));
    EXPECT_TRUE(Notifications::post(QStringLiteral("local.kavelin.test.one")));
    EXPECT_TRUE(Notifications::post(QStringLiteral("local.kavelin.test.one"), QStringLiteral("wanted"),
                                    QJsonObject {{"b", 2}, {"a", "x/y"}}));
    // This waits until all three posts arrive raw and the two posts named "test.one" reach the
    // unfiltered observer.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return raw.received.size() == 3 && toAny.size() == 2; }));
    // The predicate never holds, so events keep being processed until the 200 timeout runs out. A
    // late, unwanted delivery, such as the "other" name or the unmatched post reaching the
    // filtered observer, would then still show in the counts below.
    TestSupport::processEventsUntil([] { return false; }, 200);

    EXPECT_EQ(raw.received.at(0), (QStringList {"local.kavelin.test.other", "", ""}));
    // The JSON text is compact with keys sorted, "a" before "b", although the object was built as
    // b then a, and the slash is not escaped.
    EXPECT_EQ(raw.received.at(2), (QStringList {"local.kavelin.test.one", "wanted", R"({"a":"x/y","b":2})"}));
    ASSERT_EQ(toAny.size(), 2);
    EXPECT_EQ(toAny.at(0).object, "");
    EXPECT_TRUE(toAny.at(0).userInfo.isEmpty());
    // The filtered observer gets only the post whose object is "wanted", not the bare post with
    // the same name.
    ASSERT_EQ(toFiltered.size(), 1);
    EXPECT_EQ(toFiltered.at(0).object, "wanted");
    EXPECT_EQ(toFiltered.at(0).userInfo, (QJsonObject {{"a", "x/y"}, {"b", 2}}));
}

#include "NotificationsTest.moc"
