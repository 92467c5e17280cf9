// The Qt side of the window: the dialog wait, the folder picker on a real
// QFileDialog and the window manager on a real top-level widget.

#include "platform/gui/dialog_answer.h"
#include "platform/gui/qt_folder_picker.h"
#include "platform/gui/qt_window_manager.h"
#include "support/async_support.h"

#include <QApplication>
#include <QBackingStore>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace kn;
using namespace kn::test;

namespace {

// Polls until a QFileDialog child of the parent exists and is visible. If the wait times out, it
// returns whatever it last found, which may be null or a hidden dialog, so callers must QVERIFY
// the result.
QFileDialog* openDialog(QWidget* parent) {
    QFileDialog* dialog = nullptr;
    QTest::qWaitFor([&] {
        dialog = parent->findChild<QFileDialog*>();
        return dialog && dialog->isVisible();
    });
    return dialog;
}

} // namespace

// Drives real widgets and dialogs under QTest. Each test builds its own top-level window, so tests
// share no widget state.
class TestWindowPlatform : public QObject {
    Q_OBJECT
private slots:
    // Runs before any test slot, so each QFileDialog below is the widget dialog, whose child
    // widgets (such as "fileNameEdit") can be found and typed into.
    void initTestCase() {
        // The widget dialog, as on a desktop without a platform file chooser.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }

    // How the dialog ends; the answer the wait gives (-1: none).
    void dialogAnswer_data() {
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("expected");
        QTest::newRow("accepted") << "accept" << int(QDialog::Accepted);
        QTest::newRow("Escape") << "escape" << int(QDialog::Rejected);
        QTest::newRow("a code of its own") << "done7" << 7;
        // No answer ever arrives here, so the wait's empty result maps to -1 through value_or(-1)
        // below.
        QTest::newRow("destroyed unanswered") << "destroy" << -1;
        QTest::newRow("answered, destroyed before the waiter runs")
            << "acceptThenDestroy" << int(QDialog::Accepted);
    }
    // capture starts the wait at once, so the dialog is already open before any row ends it.
    void dialogAnswer() {
        QFETCH(QString, end);
        QFETCH(int, expected);
        QMainWindow window;
        window.show();
        // The QPointer turns null if the dialog is deleted, so the destroy branch cannot act on a
        // dangling pointer.
        QPointer<QDialog> dialog = new QDialog(&window);
        auto outcome = capture(answerOf(dialog.data()));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal); // open(), not exec()
        if (end == QLatin1String("accept") || end == QLatin1String("acceptThenDestroy"))
            dialog->accept();
        else if (end == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (end == QLatin1String("done7"))
            dialog->done(7);
        // The substring matches both "destroy" and "acceptThenDestroy". The second row therefore
        // accepts first and then deletes, and still expects Accepted.
        if (end.contains(QLatin1String("estroy")))
            delete dialog.data();
        // Never resumed inside the dialog's signal or destructor.
        QVERIFY(!outcome->done);
        // The answer must arrive on a later turn of the event loop. The check just above proves it
        // was not delivered synchronously.
        QVERIFY(waitDone(outcome, std::chrono::milliseconds(2'000)));
        QCOMPARE(outcome->value->value_or(-1), expected);
    }

    void folderPickerAnswers_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("a folder typed and accepted") << true;
        QTest::newRow("cancelled") << false;
    }
    void folderPickerAnswers() {
        QFETCH(bool, accept);
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("Chosen Folder")));
        QMainWindow window;
        window.show();
        QtFolderPicker picker(&window);

        auto outcome = capture(picker.pickFolder(QStringLiteral("Choose")));
        QFileDialog* dialog = openDialog(&window);
        QVERIFY(dialog);
        // Tracks the dialog so that the last check can see it deleted once the answer is in.
        QPointer<QFileDialog> guard(dialog);
        dialog->setDirectory(root.path());
        auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(nameField);
        if (accept) {
            nameField->clear();
            QTest::keyClicks(nameField, QStringLiteral("Chosen Folder"));
            QTest::keyClick(nameField, Qt::Key_Return);
        } else {
            QTest::keyClick(nameField, Qt::Key_Escape);
        }
        QVERIFY(waitDone(outcome, std::chrono::milliseconds(5'000)));
        QVERIFY(!outcome->error);
        // The expected path is built with '/' and then converted. On Windows, for example, it
        // becomes "<root>\Chosen Folder", which is the form the picker must return.
        if (accept)
            QCOMPARE(outcome->value->value_or(QString()),
                     QDir::toNativeSeparators(root.path() + QStringLiteral("/Chosen Folder")));
        else
            QVERIFY(!outcome->value->has_value());
        // The dialog does not outlive its answer.
        QTRY_VERIFY(!guard);
    }

    // Destroys the parent window while the picker's dialog is open. The pick must still finish,
    // with no folder.
    void folderPickerEndsWithItsWindow() {
        auto window = std::make_unique<QMainWindow>();
        window->show();
        QtFolderPicker picker(window.get());
        auto outcome = capture(picker.pickFolder());
        QVERIFY(openDialog(window.get()));
        // Deleting the window also deletes its child dialog. That is the only way this dialog
        // ends.
        window.reset();
        QVERIFY(waitDone(outcome, std::chrono::milliseconds(2'000)));
        QVERIFY(!outcome->value->has_value());
    }

    void showingAgainKeepsTheNativeWindowAndFocus() {
        QMainWindow window;
        auto* field = new QLineEdit(&window);
        window.setCentralWidget(field);
        QtWindowManager manager(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        // A QPointer to the native window becomes null if show or focus recreates it, so the
        // identity and non-null checks below catch a rebuilt window.
        const QPointer<QWindow> handle = window.windowHandle();

        // What every "open the window" does: taskbar entry on, show, focus.
        manager.setSkipTaskbar(false);
        manager.show();
        manager.focus();
        QCOMPARE(window.windowHandle(), handle.data());
        QVERIFY(handle);
        QCOMPARE(window.windowType(), Qt::Window);
        QVERIFY(window.isVisible());
        QVERIFY(field->hasFocus());
    }

    // Hiding gives the drawing buffer up; shown again, the window is drawn whole.
    void hidingGivesUpTheDrawingBuffer() {
        // Red before hiding and blue after showing again. Any stale red pixel in the grab means
        // the buffer was not redrawn whole.
        QWidget window;
        window.resize(240, 160);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(200, 30, 30));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        QtWindowManager manager(&window);
        manager.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.backingStore()->size(), window.size());

        manager.hide();
        // A product of at most 1 accepts either an empty or a 1×1 buffer as given up.
        QVERIFY(window.backingStore()->size().width() * window.backingStore()->size().height() <= 1);

        palette.setColor(QPalette::Window, QColor(30, 30, 200));
        window.setPalette(palette);
        manager.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.backingStore()->size(), window.size());
        // Gives the repaint time to reach the screen before the grab reads it back.
        QTest::qWait(50);
        const QImage drawn = window.screen()->grabWindow(window.winId()).toImage();
        // The grab is in device pixels. For example, 240×160 at a ratio of 2 gives 480×320.
        QCOMPARE(drawn.size(), window.size() * drawn.devicePixelRatio());
        for (const QPoint at : {QPoint(0, 0), QPoint(drawn.width() - 1, drawn.height() - 1),
                                QPoint(drawn.width() / 2, drawn.height() / 2)})
            QCOMPARE(drawn.pixelColor(at), QColor(30, 30, 200));
    }

    // Changing the type in either direction must not show a window that was never shown.
    void skipTaskbarMakesAToolWindowAndBack() {
        QMainWindow window;
        QtWindowManager manager(&window);
        manager.setSkipTaskbar(true);
        QCOMPARE(window.windowType(), Qt::Tool);
        QVERIFY(!window.isVisible());
        manager.setSkipTaskbar(false);
        QCOMPARE(window.windowType(), Qt::Window);
        QVERIFY(!window.isVisible());
    }

    void fitStaysOnTheScreen() {
        QMainWindow window;
        QtWindowManager manager(&window);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        bool ready = false;
        // prepare reports readiness through the callback, possibly later, so the test waits for it
        // before showing.
        manager.prepare(
            {.size = QSize(600, 400), .minimumSize = QSize(600, 320), .maximumSize = QSize(600, 1400)},
            [&] { ready = true; });
        QTRY_VERIFY(ready);
        manager.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // A body taller than the screen: the window stops at the screen's free height.
        manager.setSize(QSize(600, available.height() + 300));
        // The frame height includes the title bar, so the whole decorated window must fit the free
        // area.
        QTRY_VERIFY(window.frameGeometry().height() <= available.height());
        QVERIFY(available.contains(window.frameGeometry()));

        // Growing near the bottom moves the window up instead of past the edge.
        manager.setSize(QSize(600, 350));
        // Places the top 400 above the free bottom. Say the area runs from 0 to 1039: the top is
        // then at 639, and a height of 1000 would end near 1639. Fitting therefore means moving
        // the window up.
        window.move(window.x(), available.bottom() - 400);
        manager.setSize(QSize(600, available.height() - 40));
        QTRY_VERIFY(available.contains(window.frameGeometry()));
        // The client height is exactly the requested one. The manager moved the window instead of
        // shrinking it.
        QCOMPARE(window.height(), available.height() - 40);
    }
};

// With QApplication included, the macro builds a QApplication, which these widget tests need.
QTEST_MAIN(TestWindowPlatform)
#include "tst_window_platform.moc"
