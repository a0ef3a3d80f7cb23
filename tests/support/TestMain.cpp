#include "platform/BackgroundTask.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#ifdef KAVELIN_TEST_GUI
#include "look/widgets/PanelFonts.h"

#include <QApplication>
#endif

namespace {

int allowWarnings = 0;

void failOnWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The offscreen platform of the widget tests says so whenever a window
    // asks for what only a real window system does (raise, size limits).
    const bool offscreenLimit = message.startsWith(QLatin1String("This plugin does not support"));
    if (type == QtDebugMsg || type == QtInfoMsg || allowWarnings > 0 || offscreenLimit) {
        fprintf(stderr, "%s\n", qPrintable(message));
        return;
    }
    ADD_FAILURE() << "unexpected Qt message: " << message.toStdString();
}

} // namespace

TestSupport::AllowQtWarnings::AllowQtWarnings()
{
    ++allowWarnings;
}

TestSupport::AllowQtWarnings::~AllowQtWarnings()
{
    --allowWarnings;
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef KAVELIN_TEST_GUI
    QApplication app(argc, argv);
    // The widgets write in the faces the program gives them, as in the application.
    PanelFonts::useApplicationFaces();
#else
    QCoreApplication app(argc, argv);
#endif
    qInstallMessageHandler(failOnWarning);
    const int status = RUN_ALL_TESTS();
    // Work still running must not post to an application being destroyed.
    BackgroundTask::waitForAll(std::chrono::seconds(60));
    QThreadPool::globalInstance()->waitForDone();
    return status;
}
