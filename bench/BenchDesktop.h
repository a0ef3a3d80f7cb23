#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

// What a benchmark that shows widgets sets up before its application object:
// the offscreen platform unless QT_QPA_PLATFORM names another, and a settings
// folder of its own (removed with this object), so that the demo store's
// display flags never read or touch the user's.
class BenchDesktop final
{
public:
    BenchDesktop()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", m_settings.path().toLocal8Bit());
    }

private:
    QTemporaryDir m_settings;
};
