// The Nerio desktop client.

#include "desktop_session.h"
#include "main_window.h"
#include "messenger_app.h"
#include "single_instance.h"

#include "calls/call_window_list.h"
#include "platform/clock.h"
#include "platform/freedesktop_notifier.h"
#include "platform/geoclue_position_source.h"
#include "platform/gui_app_activity.h"
#include "platform/logind_wake_monitor.h"
#include "platform/pulse_audio_player.h"
#include "platform/pulse_voice_recorder.h"
#include "platform/qt_file_dialogs.h"
#include "platform/secret_service_keychain.h"
#include "services/api.h"
#include "services/app_settings.h"
#include "services/build_config.h"
#include "services/localization.h"
#include "services/openssl_lifetime.h"
#include "store/store.h"

#include <QApplication>
#include <QCoroTask>
#include <QMessageBox>
#include <QStandardPaths>

namespace {

// The program writes no log and prints nothing, Qt's own diagnostics included.
void silence(QtMsgType, const QMessageLogContext&, const QString&) {
}

// Tells the user that the running client did not answer, and ends once that is read: a
// second instance would work on the first one's keychain items and history.
int reportUnreachableInstance() {
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    nerio::localized(u"Nerio is already running but did not respond. Quit it "
                                     u"and try again."),
                    QMessageBox::Ok);
    QObject::connect(&box, &QDialog::finished, qApp, &QCoreApplication::quit);
    box.open();
    QApplication::exec();
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    nerio::keepOpenSslUntilProcessEnd();
    qInstallMessageHandler(silence);
    nerio::CallWindowList::prepareApplication();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Nerio"));
    QCoreApplication::setApplicationName(QStringLiteral("Nerio Messenger"));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(nerio::build::applicationId));

    // Everything after the program's name is a link to open (the desktop passes one, %u).
    const QStringList links = QCoreApplication::arguments().mid(1);

    // When another launch of this user's client runs, it takes the links and shows itself.
    nerio::SingleInstance instance;
    switch (QCoro::waitFor(instance.claim(links))) {
    case nerio::SingleInstance::Launch::Run:
        break;
    case nerio::SingleInstance::Launch::HandedOver:
        return 0;
    case nerio::SingleInstance::Launch::Unreachable:
        return reportUnreachableInstance();
    }

    nerio::AppSettings& settings = nerio::AppSettings::shared();
    nerio::SecretServiceKeychain keychain;
    nerio::FreedesktopNotifier notifier;
    nerio::GuiAppActivity activity;
    nerio::LogindWakeMonitor wake;
    nerio::CallWindowList callWindows(nerio::API::base(), settings);
    nerio::QtFileDialogs fileDialogs;
    nerio::PulseAudioPlayer audioPlayer;
    nerio::Store store(nerio::StoreDependencies{
        keychain,
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
        nerio::Clock::system(),
        notifier,
        activity,
        wake,
        callWindows,
        fileDialogs,
        audioPlayer,
        settings,
    });

    nerio::PulseVoiceRecorder voiceRecorder;
    nerio::GeocluePositionSource positions(QString::fromUtf8(nerio::build::applicationId));
    nerio::MessengerApp messenger(store, settings, {callWindows, voiceRecorder, positions});
    QObject::connect(&instance, &nerio::SingleInstance::linksReceived, &messenger,
                     [&messenger](const QStringList& forwarded) {
                         messenger.openLinks(forwarded);
                         nerio::MainWindow& window = messenger.window();
                         window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
                         window.show();
                         window.raise();
                         window.activateWindow();
                     });
    // Quitting ends the open calls first, whichever way it comes: the Quit command, the last
    // window closing, or the desktop session ending.
    nerio::exitWhenReadyToQuit(messenger);
    // A note still decoding stops at once: the exit waits on no decoding.
    QObject::connect(&messenger, &nerio::MessengerApp::quitStarted, &audioPlayer,
                     &nerio::PulseAudioPlayer::stop);
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &messenger,
                     &nerio::MessengerApp::quit);
    nerio::DesktopSession session(app, messenger);
    messenger.start();
    messenger.openLinks(links);
    const int status = QApplication::exec();
    // Should anything else have ended the event loop, the calls still end before the exit.
    callWindows.closeAll();
    QCoro::waitFor(callWindows.callsEnded());
    return status;
}
