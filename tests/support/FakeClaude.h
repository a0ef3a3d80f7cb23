#pragma once

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// A temporary home whose bin folder holds the fake tool as `claude`, first on
// PATH for the life of the object.
class FakeClaude final
{
public:
    // The fake's reset times lie this far after FAKE_CLAUDE_NOW (or its clock).
    static constexpr double fiveHourResetAfter = 3 * 3600 + 0.25;
    static constexpr double sevenDayResetAfter = 5 * 86400;

    FakeClaude()
    {
        m_oldPath = qgetenv("PATH");
        QDir(m_home.path()).mkpath(QStringLiteral("bin"));
        QFile::link(TestSupport::fakesDirectory() + QStringLiteral("/fake_claude.py"), binDirectory() + "/claude");
        qputenv("PATH", binDirectory().toLocal8Bit() + ':' + m_oldPath);
    }
    ~FakeClaude()
    {
        qputenv("PATH", m_oldPath);
        qunsetenv("FAKE_CLAUDE_SCENARIO");
        qunsetenv("FAKE_CLAUDE_AUTH");
        qunsetenv("FAKE_CLAUDE_DELAY");
        qunsetenv("FAKE_CLAUDE_NOW");
    }

    QString home() const { return m_home.path(); }
    QString binDirectory() const { return m_home.filePath(QStringLiteral("bin")); }
    QByteArray path() const { return binDirectory().toLocal8Bit() + ':' + m_oldPath; }
    QByteArray originalPath() const { return m_oldPath; }

    // How the fake was last started: arguments, cwd, environment, pid.
    QJsonObject lastStart() const
    {
        QFile file(m_home.filePath(QStringLiteral("fake-claude-record.jsonl")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }

private:
    TestSupport::TemporaryHome m_home;
    QByteArray m_oldPath;
};
