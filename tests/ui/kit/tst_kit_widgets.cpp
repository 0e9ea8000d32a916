// The sliding switches and the hover buttons.

#include <QGridLayout>
#include <QDialog>
#include <QPointer>
#include <QScopeGuard>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>
#include <QAbstractEventDispatcher>
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include <map>
#include <xcb/xcb.h>

#include "KitTestSupport.h"
#include "tests/support/KeysTestSupport.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/HoverButtons.h"
#include "ui/kit/KeysFollowWindows.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/SlidingSwitches.h"

namespace {

// A switch set up as its owners set it up.
template <typename Switch>
Switch* MakeSwitch(QWidget* parent)
{
    auto* s = new Switch(parent);
    s->setRange(0, 100);
    s->setOrientation(Qt::Horizontal);
    s->setFixedSize(SwitchSize());
    s->setValue(0);
    s->DrivenByte() = 0;
    s->setStyleSheet(SwitchStyleSheet());
    return s;
}

void Click(QWidget* w, Qt::MouseButton button)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

}  // namespace

class TestKitWidgets : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void switchGlidesUpInSteps();
    void secondClickTurnsTheGlideBack();
    void offGridValueGlidesDownToZero();
    void rightClickChangesNothing();
    void dragWheelAndKeysDoNotMove();
    void eachSwitchDrivesItsOwnByte();
    void glideRunsOnItsTimer();
    void switchSizeAndLook_data();
    void switchSizeAndLook();
    void pointerOverSwitchShowsHand();
    void hoverButtonsAtScale15();
    void hoverButtonSignals();
    void longDescriptionWraps();
    void keyboardFocusShowsARing();
    void keysFollowTheWindowShown_data();
    void keysFollowTheWindowShown();
    void keysStayWithTheProgramTheUserWentTo_data();
    void keysStayWithTheProgramTheUserWentTo();
    void questionRunWhileTheUserIsElsewhere();
    void keysLeftBeforeQtSaysSo_data();
    void keysLeftBeforeQtSaysSo();
    void keysPassedAroundWithinTheProgram_data();
    void keysPassedAroundWithinTheProgram();
    void clickOnABlockedWindowBringsTheKeys();
    void keysLeftWhileAPageHandsThemOver_data();
    void keysLeftWhileAPageHandsThemOver();
    void modalWindowStaysModalOnX11_data();
    void modalWindowStaysModalOnX11();
};

void TestKitWidgets::init()
{
    App().UiScale = 1.0f;
    App().DeepScanRequested = 0;
    App().ScanPreviewSwitchState = 0;
    App().PreviewSettingSwitchState = 0;
}

void TestKitWidgets::cleanup()
{
    App().UiScale = 1.0f;
}

void TestKitWidgets::switchGlidesUpInSteps()
{
    QWidget owner;
    DeepScanSwitch* s = MakeSwitch<DeepScanSwitch>(&owner);
    QSignalSpy toggled(s, &SlidingSwitch::toggled);
    Click(s, Qt::LeftButton);
    QVERIFY(s->StepTimer->isActive());
    QCOMPARE(s->StepTimer->interval(), 10);
    // No event loop runs here: the test drives the steps itself.
    for (int step = 1; step <= 20; ++step) {
        s->timercall();
        QCOMPARE(s->value(), 5 * step);
        QCOMPARE(int(App().DeepScanRequested), step < 20 ? 0 : 1);
        QCOMPARE(toggled.count(), step < 20 ? 0 : 1);
        QCOMPARE(s->StepTimer->isActive(), step < 20);
    }
}

void TestKitWidgets::secondClickTurnsTheGlideBack()
{
    QWidget owner;
    PreviewSwitch* s = MakeSwitch<PreviewSwitch>(&owner);
    QSignalSpy toggled(s, &SlidingSwitch::toggled);
    Click(s, Qt::LeftButton);
    s->StepTimer->stop();
    for (int i = 0; i < 9; ++i) s->timercall();
    QCOMPARE(s->value(), 45);
    Click(s, Qt::LeftButton);
    QCOMPARE(int(App().ScanPreviewSwitchState), 1);
    s->StepTimer->stop();
    int steps = 0;
    while (s->value() > 0 && steps < 50) {
        s->timercall();
        ++steps;
    }
    QCOMPARE(steps, 9);
    QCOMPARE(int(App().ScanPreviewSwitchState), 0);
    QCOMPARE(toggled.count(), 1);
}

void TestKitWidgets::offGridValueGlidesDownToZero()
{
    QWidget owner;
    GeneralSwitch* s = MakeSwitch<GeneralSwitch>(&owner);
    QSignalSpy toggled(s, &SlidingSwitch::toggled);
    s->setValue(37);
    Click(s, Qt::LeftButton);
    s->StepTimer->stop();
    QList<int> values;
    while (toggled.isEmpty() && values.size() < 50) {
        s->timercall();
        values << s->value();
    }
    QCOMPARE(values, (QList<int>{32, 27, 22, 17, 12, 7, 2, 0}));
    QCOMPARE(int(App().PreviewSettingSwitchState), 0);
    QCOMPARE(toggled.count(), 1);
}

void TestKitWidgets::rightClickChangesNothing()
{
    QWidget owner;
    DeepScanSwitch* s = MakeSwitch<DeepScanSwitch>(&owner);
    App().DeepScanRequested = 0;
    Click(s, Qt::RightButton);
    QVERIFY(!s->StepTimer->isActive());
    QCOMPARE(s->value(), 0);
    QCOMPARE(int(App().DeepScanRequested), 0);
}

void TestKitWidgets::dragWheelAndKeysDoNotMove()
{
    QWidget owner;
    DeepScanSwitch* s = MakeSwitch<DeepScanSwitch>(&owner);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));

    // Press on the handle and drag it to the far end.
    const QPointF from(2, s->height() / 2.0);
    const QPointF to(s->width() - 1, s->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, from, s->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s, &press);
    QMouseEvent move(QEvent::MouseMove, to, s->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s, &move);
    QCOMPARE(s->value(), 0);
    s->StepTimer->stop();

    // Neither the wheel nor the keys move the handle: the state could no
    // longer be told from the byte.
    QWheelEvent wheel(QPointF(5, 5), s->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(s, &wheel);
    QCOMPARE(s->value(), 0);
    s->setFocus();
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Up, Qt::Key_PageUp, Qt::Key_End}) {
        QTest::keyClick(s, key);
        QCOMPARE(s->value(), 0);
    }
    s->setValue(100);
    s->DrivenByte() = 1;
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Down, Qt::Key_PageDown, Qt::Key_Home}) QTest::keyClick(s, key);
    QCOMPARE(s->value(), 100);
    QCOMPARE(int(App().DeepScanRequested), 1);
}

void TestKitWidgets::eachSwitchDrivesItsOwnByte()
{
    QWidget owner;
    DeepScanSwitch* deep = MakeSwitch<DeepScanSwitch>(&owner);
    PreviewSwitch* preview = MakeSwitch<PreviewSwitch>(&owner);
    GeneralSwitch* general = MakeSwitch<GeneralSwitch>(&owner);
    QCOMPARE(&deep->DrivenByte(), &App().DeepScanRequested);
    QCOMPARE(&preview->DrivenByte(), &App().ScanPreviewSwitchState);
    QCOMPARE(&general->DrivenByte(), &App().PreviewSettingSwitchState);
    preview->setValue(100);
    Click(preview, Qt::LeftButton);  // starts down: byte 1
    QCOMPARE(int(App().ScanPreviewSwitchState), 1);
    QCOMPARE(int(App().DeepScanRequested), 0);
    QCOMPARE(int(App().PreviewSettingSwitchState), 0);
    preview->StepTimer->stop();
}

void TestKitWidgets::glideRunsOnItsTimer()
{
    QWidget owner;
    DeepScanSwitch* s = MakeSwitch<DeepScanSwitch>(&owner);
    QSignalSpy toggled(s, &SlidingSwitch::toggled);
    Click(s, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(toggled.count(), 1, 5000);
    QCOMPARE(s->value(), 100);
    QCOMPARE(int(App().DeepScanRequested), 1);
    QVERIFY(!s->StepTimer->isActive());
}

void TestKitWidgets::switchSizeAndLook_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("look");
    QTest::newRow("1.0") << 1.0f << QSize(29, 16) << "height: 16px;}QSlider::handle:horizontal {image: url(:/images/RecoverPage/96-DPI/img_Slider.png);width: 17px;height:16px;";
    QTest::newRow("1.25") << 1.25f << QSize(36, 20) << "height: 20px;}QSlider::handle:horizontal {image: url(:/images/RecoverPage/120-DPI/img_Slider.png);width: 21px;height:20px;";
    QTest::newRow("1.5") << 1.5f << QSize(43, 24) << "height: 24px;}QSlider::handle:horizontal {image: url(:/images/RecoverPage/144-DPI/img_Slider.png);width: 25px;height:24px;";
    QTest::newRow("1.75") << 1.75f << QSize(43, 24) << "url(:/images/RecoverPage/144-DPI/img_Slider.png)";
    QTest::newRow("1.1") << 1.1f << QSize(31, 17) << "height: 17px;}QSlider::handle:horizontal {image: url(:/images/RecoverPage/120-DPI/img_Slider.png);width: 18px;height:17px;";
    QTest::newRow("130 DPI") << 130.0f / 96.0f << QSize(39, 21) << "height: 21px;}QSlider::handle:horizontal {image: url(:/images/RecoverPage/144-DPI/img_Slider.png);width: 23px;height:21px;";
}

void TestKitWidgets::switchSizeAndLook()
{
    QFETCH(float, scale);
    QFETCH(QSize, size);
    QFETCH(QString, look);
    ScaleGuard guard(scale);
    QCOMPARE(SwitchSize(), size);
    if (look.isEmpty())
        QVERIFY(SwitchStyleSheet().isEmpty());
    else
        QVERIFY2(SwitchStyleSheet().contains(look), qPrintable(SwitchStyleSheet()));
}

void TestKitWidgets::pointerOverSwitchShowsHand()
{
    QWidget owner;
    DeepScanSwitch* s = MakeSwitch<DeepScanSwitch>(&owner);
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), s->mapToGlobal(QPointF(3, 3)));
    QApplication::sendEvent(s, &enter);
    QCOMPARE(s->cursor().shape(), Qt::PointingHandCursor);
}

void TestKitWidgets::hoverButtonsAtScale15()
{
    ScaleGuard guard(1.5f);
    CustomButton custom;
    CustomOptionButton option;
    CustomTopButton top;
    for (QPushButton* b : {static_cast<QPushButton*>(&custom), static_cast<QPushButton*>(&option),
                           static_cast<QPushButton*>(&top)}) {
        QCOMPARE(b->size(), QSize(388, 87));
        QCOMPARE(b->minimumSize(), b->maximumSize());
        QVERIFY(b->isFlat());
    }
    auto* customGrid = qobject_cast<QGridLayout*>(custom.layout());
    QCOMPARE(customGrid->columnMinimumWidth(0), 114);
    QCOMPARE(customGrid->contentsMargins(), QMargins(2, 2, 2, 2));
    auto* optionGrid = qobject_cast<QGridLayout*>(option.layout());
    QCOMPARE(optionGrid->columnMinimumWidth(0), 97);
    QCOMPARE(optionGrid->contentsMargins(), QMargins(3, 1, 3, 1));
    QCOMPARE(qobject_cast<QGridLayout*>(top.layout())->contentsMargins(), QMargins(3, 3, 3, 3));
    QCOMPARE(custom.TitleLabel->height(), 22);
    QCOMPARE(option.TitleLabel->height(), 27);
    QCOMPARE(top.TitleLabel->height(), 28);
    QCOMPARE(custom.TitleLabel->font().weight(), QFont::DemiBold);
    QCOMPARE(top.TitleLabel->font().weight(), QFont::Normal);
    QCOMPARE(custom.DescriptionLabel->palette().color(QPalette::Active, QPalette::WindowText), QColor(63, 63, 63));
    QCOMPARE(custom.DescriptionLabel->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(120, 120, 120));
}

namespace {

// A click reports clicked() and, from within it, OnItemClicked with
// ItemText; entering and leaving the button report once each.
template <typename Button>
void CheckButtonSignals()
{
    Button b;
    QStringList order;
    QObject::connect(&b, &QPushButton::clicked, &b, [&] { order << QStringLiteral("clicked"); });
    QObject::connect(&b, &Button::OnItemClicked, &b, [&](const QString& text) { order << QStringLiteral("item:") + text; });
    // The button's own handler of clicked() was connected first, so
    // OnItemClicked reaches an observer before clicked() does.
    QSignalSpy enter(&b, &Button::OnMouseEnter);
    QSignalSpy leave(&b, &Button::OnMouseLeave);
    QTest::mouseClick(&b, Qt::LeftButton);
    QCOMPARE(order, (QStringList{QStringLiteral("item:"), QStringLiteral("clicked")}));

    QEnterEvent enterEvent(QPointF(5, 5), QPointF(5, 5), b.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&b, &enterEvent);
    QEvent leaveEvent(QEvent::Leave);
    QApplication::sendEvent(&b, &leaveEvent);
    QCOMPARE(enter.count(), 1);
    QCOMPARE(leave.count(), 1);

    b.ItemText = QStringLiteral("Photos");
    order.clear();
    b.click();
    QCOMPARE(order, (QStringList{QStringLiteral("item:Photos"), QStringLiteral("clicked")}));
}

}  // namespace

void TestKitWidgets::hoverButtonSignals()
{
    CheckButtonSignals<CustomButton>();
    CheckButtonSignals<CustomOptionButton>();
    CheckButtonSignals<CustomTopButton>();
}

void TestKitWidgets::longDescriptionWraps()
{
    QWidget owner;
    auto* option = new CustomOptionButton(&owner);
    option->TitleLabel->setText(QStringLiteral("Recover Lost Partition"));
    option->DescriptionLabel->setText(
        QStringLiteral("A description far longer than the button is wide, which has to wrap onto more lines"));
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QCOMPARE(option->size(), QSize(259, 58));
    QVERIFY(option->DescriptionLabel->wordWrap());
    QVERIFY(option->DescriptionLabel->geometry().right() < option->width());
}

void TestKitWidgets::keyboardFocusShowsARing()
{
    KeyboardFocusRing ring;
    qApp->installEventFilter(&ring);
    QWidget window;
    auto* layout = new QGridLayout(&window);
    const QString look = ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_MediumButton.png"));
    auto* first = new CustomTopButton;
    auto* second = new CustomTopButton;
    auto* plain = new QPushButton(QStringLiteral("Plain"));
    for (QPushButton* b : {static_cast<QPushButton*>(first), static_cast<QPushButton*>(second)}) {
        b->setFixedSize(ScaledSize(120, 40));
        b->setStyleSheet(look);
    }
    layout->addWidget(first, 0, 0);
    layout->addWidget(second, 0, 1);
    layout->addWidget(plain, 0, 2);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // A click gives focus without a ring.
    QTest::mouseClick(first, Qt::LeftButton);
    QVERIFY(first->hasFocus());
    QCOMPARE(ring.Target(), nullptr);

    // Tab: the ring surrounds the button, drawn in the accent colour just
    // inside its edge.
    QTest::keyClick(&window, Qt::Key_Tab);
    QVERIFY(second->hasFocus());
    QCOMPARE(ring.Target(), second);
    QCOMPARE(ring.Ring()->geometry(), second->rect());
    const QImage face = second->grab().toImage();
    const QColor edge = face.pixelColor(1, face.height() / 2);
    QVERIFY2(edge.blue() > 180 && edge.red() < 120, qPrintable(edge.name()));
    QVERIFY(ring.Ring()->testAttribute(Qt::WA_TransparentForMouseEvents));  // clicks reach the button

    // Shift+Tab back to the first; a plain button keeps its own look.
    QTest::keyClick(&window, Qt::Key_Backtab);
    QCOMPARE(ring.Target(), first);
    QTest::keyClick(&window, Qt::Key_Tab);
    QTest::keyClick(&window, Qt::Key_Tab);
    QVERIFY(plain->hasFocus());
    QCOMPARE(ring.Target(), nullptr);

    // The mouse takes it away again.
    QTest::keyClick(&window, Qt::Key_Backtab);
    QCOMPARE(ring.Target(), second);
    QTest::mouseClick(first, Qt::LeftButton);
    QCOMPARE(ring.Target(), nullptr);
    qApp->removeEventFilter(&ring);
}


// ---- The keys follow the window a road shows

namespace {

// A window of the road, with a line edit that has its focus; what reaches
// it shows which window took the keys.
struct RoadWindow {
    QPointer<QWidget> window;
    QLineEdit* edit = nullptr;
};

// The windows of a road: pages A and B, a help window H, a dialog D opened
// from B, a modal dialog M opened from B and a modal notice N without a
// parent. "+X" shows X, "-X" hides it, "xX" deletes it.
class RoadWindows {
public:
    RoadWindows()
    {
        Make(QStringLiteral("A"), new QWidget);
        Make(QStringLiteral("B"), new QWidget);
        Make(QStringLiteral("H"), new QWidget);
        Make(QStringLiteral("D"), new QDialog(Window(QStringLiteral("B"))));
        Make(QStringLiteral("M"), new QDialog(Window(QStringLiteral("B"))));
        Make(QStringLiteral("N"), new QDialog);
        Window(QStringLiteral("M"))->setWindowModality(Qt::ApplicationModal);
        Window(QStringLiteral("N"))->setWindowModality(Qt::ApplicationModal);
    }
    ~RoadWindows()
    {
        for (const char* name : {"D", "M", "N", "A", "B", "H"}) delete windows_[QLatin1String(name)].window.data();
    }

    QWidget* Window(const QString& name) { return windows_.at(name).window; }
    QLineEdit* Edit(const QString& name) { return windows_.at(name).edit; }

    void Step(const QString& step)
    {
        QWidget* window = Window(step.mid(1));
        if (step.startsWith(u'x'))
            delete window;
        else
            window->setVisible(step.startsWith(u'+'));
    }

    // Shows the window and waits until it has the keys.
    [[nodiscard]] bool ShowActive(const QString& name)
    {
        QWidget* window = Window(name);
        window->show();
        return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; });
    }

    // What the window system types goes to Qt's focus window: it reaches
    // the holder's line edit and no other.
    void TypeReachesOnly(const QString& holder)
    {
        QVERIFY(QGuiApplication::focusWindow());
        for (const char c : QByteArray("abc")) QTest::keyClick(QGuiApplication::focusWindow(), c);
        for (const auto& [name, w] : windows_)
            if (w.window) QCOMPARE(w.edit->text(), name == holder ? QStringLiteral("abc") : QString());
    }

private:
    void Make(const QString& name, QWidget* window)
    {
        window->setObjectName(name);
        window->setWindowFlags(window->windowFlags() | Qt::FramelessWindowHint);
        window->resize(240, 120);
        auto* edit = new QLineEdit(window);
        edit->setFocus();
        windows_[name] = {window, edit};
    }

    std::map<QString, RoadWindow> windows_;
};

}  // namespace

void TestKitWidgets::keysFollowTheWindowShown_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("holder");
    QTest::newRow("next page") << QStringList{"+A", "-A", "+B"} << "B";
    QTest::newRow("dialog closes") << QStringList{"+B", "+D", "-D"} << "B";
    QTest::newRow("modal dialog closes") << QStringList{"+B", "+M", "-M"} << "B";
    QTest::newRow("notice without a parent closes") << QStringList{"+B", "+N", "-N"} << "B";
    QTest::newRow("dialog closes, another window on screen") << QStringList{"+B", "+H", "+D", "-D"} << "B";
    QTest::newRow("modal dialog closes, its page goes") << QStringList{"+B", "+M", "-M", "-B", "+A"} << "A";
    QTest::newRow("page changes under a notice") << QStringList{"+B", "+N", "-B", "+A"} << "N";
    QTest::newRow("dialog deleted while open") << QStringList{"+B", "+D", "xD"} << "B";
    QTest::newRow("back and forth") << QStringList{"+A", "-A", "+B", "+D", "-D", "-B", "+A", "+N", "-N"} << "A";
}

void TestKitWidgets::keysFollowTheWindowShown()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, holder);
    InstalledFollower keys;

    RoadWindows windows;
    for (const QString& step : steps) {
        windows.Step(step);
        QCoreApplication::processEvents();
    }
    QWidget* expected = windows.Window(holder);
    QTRY_COMPARE(QApplication::activeWindow(), expected);
    QCOMPARE(QGuiApplication::focusWindow(), expected->windowHandle());
    windows.TypeReachesOnly(holder);
    // While the program holds the keys, windows are shown as usual and a
    // modal notice is Qt's modal window.
    for (const char* name : {"A", "B", "H", "D", "M", "N"})
        if (QWidget* w = windows.Window(QLatin1String(name)); w && w->isVisible()) QVERIFY(!ShownWithoutActivation(w));
    if (windows.Window(QStringLiteral("N"))->isVisible())
        QCOMPARE(QGuiApplication::modalWindow(), windows.Window(QStringLiteral("N"))->windowHandle());
}

void TestKitWidgets::keysStayWithTheProgramTheUserWentTo_data()
{
    // The user works in page B and goes to another program; meanwhile the
    // program shows windows by itself (STEPS, as in the test above). The
    // user comes back with a click on CLICKED, and HOLDER takes the keys.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QString>("holder");
    QTest::newRow("notice, click on the page") << QStringList{"+N"} << "B" << "N";
    QTest::newRow("notice, click on it") << QStringList{"+N"} << "N" << "N";
    QTest::newRow("question of the page, click on the page") << QStringList{"+M"} << "B" << "M";
    QTest::newRow("notice then question, click on the notice") << QStringList{"+N", "+M"} << "N" << "M";
    QTest::newRow("notice shown and closed") << QStringList{"+N", "-N"} << "B" << "B";
    QTest::newRow("dialog of the page, click on the page") << QStringList{"+D"} << "B" << "B";
    QTest::newRow("dialog of the page, click on it") << QStringList{"+D"} << "D" << "D";
    QTest::newRow("next page, click on it") << QStringList{"-B", "+A"} << "A" << "A";
}

void TestKitWidgets::keysStayWithTheProgramTheUserWentTo()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, clicked);
    QFETCH(QString, holder);
    InstalledFollower keys;
    RoadWindows windows;
    QWidget* page = windows.Window(QStringLiteral("B"));
    QVERIFY(windows.ShowActive(QStringLiteral("B")));
    OtherProgram other;
    QVERIFY(other.WaitForKeys());
    for (const QString& step : steps) {
        windows.Step(step);
        for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    }
    // Nothing of the program asked for the keys meanwhile ...
    QVERIFY(other.HoldsKeys());
    // ... the window system was asked to show each window without focusing
    // it, and none is Qt's modal window, which Qt would ask the window
    // system to focus as it maps it.
    for (const QString& step : steps)
        if (step.startsWith(u'+')) QVERIFY2(ShownWithoutActivation(windows.Window(step.mid(1))), qPrintable(step));
    QCOMPARE(QGuiApplication::modalWindow(), nullptr);

    // The user comes back with a click, and the window system gives the
    // clicked window the keys. A window under an open modal window gets
    // none of the click.
    QWidget* target = windows.Window(clicked);
    PressCounter pressed(windows.Edit(clicked));
    ClickThroughWindow(windows.Edit(clicked));
    target->windowHandle()->requestActivate();
    QWidget* expected = windows.Window(holder);
    QTRY_COMPARE(QApplication::activeWindow(), expected);
    QCOMPARE(QGuiApplication::focusWindow(), expected->windowHandle());
    QCOMPARE(pressed.presses, clicked == holder ? 1 : 0);
    windows.TypeReachesOnly(holder);

    // The modal windows close: the page holds the keys and takes clicks
    // again, and each closed window is modal again when shown next.
    if (!page->isVisible()) return;
    for (const char* name : {"M", "N"}) {
        QWidget* modal = windows.Window(QLatin1String(name));
        modal->hide();
        QCOMPARE(modal->windowHandle() ? modal->windowHandle()->modality() : Qt::ApplicationModal, Qt::ApplicationModal);
    }
    QTRY_COMPARE(QApplication::activeWindow(), expected->isVisible() ? expected : page);
    PressCounter pagePressed(windows.Edit(QStringLiteral("B")));
    ClickThroughWindow(windows.Edit(QStringLiteral("B")));
    QCOMPARE(pagePressed.presses, 1);
}

// A question the program runs, as a worker's question is run, while the
// user is in another program: it does not take the keys, the page under it
// gets none of the user's clicks, and the user answers it after coming back.
void TestKitWidgets::questionRunWhileTheUserIsElsewhere()
{
    InstalledFollower keys;
    RoadWindows windows;
    QWidget* page = windows.Window(QStringLiteral("B"));
    QVERIFY(windows.ShowActive(QStringLiteral("B")));
    OtherProgram other;
    QVERIFY(other.WaitForKeys());

    ExtendedMessageDlg box;
    bool answered = false;
    QTimer::singleShot(0, &box, [&] {
        const auto unblock = qScopeGuard([&] {
            if (box.isVisible()) box.reject();
        });
        QVERIFY(box.isVisible());
        for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
        QVERIFY(other.HoldsKeys());
        QVERIFY(ShownWithoutActivation(&box));
        QCOMPARE(QGuiApplication::modalWindow(), nullptr);
        // The user comes back through the page.
        PressCounter pressed(windows.Edit(QStringLiteral("B")));
        ClickThroughWindow(windows.Edit(QStringLiteral("B")));
        page->windowHandle()->requestActivate();
        QTRY_COMPARE(QApplication::activeWindow(), &box);
        QCOMPARE(pressed.presses, 0);
        ClickThroughWindow(box.YesButton);
        answered = true;
    });
    box.exec();
    QVERIFY(answered);
    QVERIFY(box.YesButton->isChecked());
    QTRY_COMPARE(QApplication::activeWindow(), page);
}

namespace {

// An X11 focus event for WINDOW ("out" or "in" a FocusOut or FocusIn, of
// DETAIL), handed to the program's native event filters as the xcb platform
// hands it. Qt's own word follows only when its focus window changes, and
// for a FocusOut only 100 ms later.
void WindowSystemFocus(QWidget* window, const QString& kind, quint8 detail)
{
    struct {
        quint8 responseType = 0;
        quint8 detail = 0;
        quint16 sequence = 0;
        quint32 event = 0;
        quint8 mode = 0;  // NotifyNormal
        quint8 pad[23] = {};
    } focus;
    focus.responseType = kind == QLatin1String("in") ? 9 : 10;
    focus.detail = detail;
    focus.event = quint32(window->windowHandle()->winId());
    qintptr result = 0;
    QVERIFY(!QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &focus, &result));
}

constexpr quint8 kNotifyNonlinear = 3;  // between windows that do not hold each other
constexpr quint8 kNotifyPointer = 5;    // only for the window under the pointer

// An X11 MapNotify or UnmapNotify event for WINDOW: the window system put
// it on screen or took it off.
void WindowSystemMaps(QWidget* window, bool mapped)
{
    struct {
        quint8 responseType = 0;
        quint8 pad = 0;
        quint16 sequence = 0;
        quint32 event = 0;
        quint32 window = 0;
        quint8 rest[20] = {};
    } notify;
    notify.responseType = mapped ? 19 : 18;
    notify.event = notify.window = quint32(window->windowHandle()->winId());
    qintptr result = 0;
    QVERIFY(!QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &notify, &result));
}

// The XInput raw event of the user pressing a mouse button, on whatever
// window it lands (the program is told of every press).
void WindowSystemSaysUserPressed()
{
    struct {
        quint8 responseType = 35;  // GenericEvent
        quint8 extension = 131;
        quint16 sequence = 0;
        quint32 length = 2;
        quint16 eventType = 15;  // RawButtonPress
        quint16 device = 2;
        quint32 time = 0;
        quint32 button = 1;
        quint8 rest[12] = {};
    } press;
    qintptr result = 0;
    QVERIFY(!QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &press, &result));
}

// What the X11 window system sends when WINDOW loses the keys to another
// program's window (Qt itself tells its windows only 100 ms later).
void WindowSystemSaysKeysLeft(QWidget* window)
{
    WindowSystemFocus(window, QStringLiteral("out"), kNotifyNonlinear);
}

}  // namespace

void TestKitWidgets::keysLeftBeforeQtSaysSo_data()
{
    // The user works in page B, or in the self-closing notice H over it
    // (NOTICE), and goes to another program. Before Qt tells the program's
    // windows, the notice closes (NOTICE) and the program shows the modal
    // notice N (the end of a scan).
    QTest::addColumn<bool>("notice");
    QTest::newRow("notice shown") << false;
    QTest::newRow("self-closing notice closes, notice shown") << true;
}

void TestKitWidgets::keysLeftBeforeQtSaysSo()
{
    QFETCH(bool, notice);
    InstalledFollower keys;
    RoadWindows windows;
    QVERIFY(windows.ShowActive(QStringLiteral("B")));
    if (notice) QVERIFY(windows.ShowActive(QStringLiteral("H")));
    QWidget* holder = windows.Window(notice ? QStringLiteral("H") : QStringLiteral("B"));
    // The other program's window is on screen; the user is in the program.
    OtherProgram other;
    QVERIFY(other.WaitForKeys());
    holder->windowHandle()->requestActivate();
    QTRY_COMPARE(QApplication::activeWindow(), holder);

    // The user goes to the other program: the window system says so at
    // once, Qt a moment later.
    WindowSystemSaysKeysLeft(holder);
    if (notice) windows.Step(QStringLiteral("-H"));
    windows.Step(QStringLiteral("+N"));
    other.TakeKeys();
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    QVERIFY(other.WaitForKeys());
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();

    // No window of the program asked for the keys meanwhile, and N was
    // shown as a window shown while the keys were elsewhere.
    QVERIFY(other.HoldsKeys());
    QWidget* shown = windows.Window(QStringLiteral("N"));
    QVERIFY(ShownWithoutActivation(shown));
    QCOMPARE(QGuiApplication::modalWindow(), nullptr);

    // The program still knows the keys are elsewhere: the next window it
    // shows does not take them either.
    windows.Step(QStringLiteral("+D"));
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    QVERIFY(other.HoldsKeys());
    QVERIFY(ShownWithoutActivation(windows.Window(QStringLiteral("D"))));

    // Back through the page: the waiting notice takes the keys.
    ClickThroughWindow(windows.Edit(QStringLiteral("B")));
    windows.Window(QStringLiteral("B"))->windowHandle()->requestActivate();
    QTRY_COMPARE(QApplication::activeWindow(), shown);
}

void TestKitWidgets::keysPassedAroundWithinTheProgram_data()
{
    // The user works in the modal dialog M over page B. The window manager
    // passes the keys around as FOCUS says (window:in|out[:pointer]),
    // while Qt's focus window stays M; then the program opens the modal
    // notice N from M. TAKES: the keys stayed with the program, so N takes
    // them and is modal.
    QTest::addColumn<QStringList>("focus");
    QTest::addColumn<bool>("takes");
    // A click on B's title beside M: the window manager focuses B, Qt
    // hands the keys back to M, which never lost them to Qt.
    QTest::newRow("click on the blocked page") << QStringList{"M:out", "B:in", "B:out", "M:in"} << true;
    QTest::newRow("keys given back to the dialog") << QStringList{"M:out", "M:in"} << true;
    QTest::newRow("keys left on the blocked page") << QStringList{"M:out", "B:in"} << true;
    // The pointer over the program's window tells nothing of the keys.
    QTest::newRow("pointer over the page only") << QStringList{"M:out", "B:in:pointer"} << false;
}

void TestKitWidgets::keysPassedAroundWithinTheProgram()
{
    QFETCH(QStringList, focus);
    QFETCH(bool, takes);
    InstalledFollower keys;
    RoadWindows windows;
    QVERIFY(windows.ShowActive(QStringLiteral("B")));
    QVERIFY(windows.ShowActive(QStringLiteral("M")));
    QCOMPARE(QGuiApplication::modalWindow(), windows.Window(QStringLiteral("M"))->windowHandle());

    for (const QString& step : focus) {
        const QStringList part = step.split(u':');
        WindowSystemFocus(windows.Window(part.at(0)), part.at(1),
                          part.size() > 2 ? kNotifyPointer : kNotifyNonlinear);
    }
    QCOMPARE(QApplication::activeWindow(), windows.Window(QStringLiteral("M")));

    QWidget* notice = windows.Window(QStringLiteral("N"));
    windows.Step(QStringLiteral("+N"));
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    QCOMPARE(ShownWithoutActivation(notice), !takes);
    QCOMPARE(notice->windowHandle()->modality(), takes ? Qt::ApplicationModal : Qt::NonModal);
    if (!takes) return;
    // Modal at the window-system level too, and holding the keys; what is
    // typed reaches it, and closing it gives the keys back to M.
    QCOMPARE(QGuiApplication::modalWindow(), notice->windowHandle());
    QTRY_COMPARE(QApplication::activeWindow(), notice);
    windows.TypeReachesOnly(QStringLiteral("N"));
    windows.Step(QStringLiteral("-N"));
    QTRY_COMPARE(QApplication::activeWindow(), windows.Window(QStringLiteral("M")));
    QCOMPARE(QGuiApplication::modalWindow(), windows.Window(QStringLiteral("M"))->windowHandle());
}

void TestKitWidgets::clickOnABlockedWindowBringsTheKeys()
{
    // The window system said the keys left page B though they did not (no
    // word of their coming back followed, and Qt never saw them go), and
    // the notice N opened meanwhile waits without them. A click on B,
    // which N blocks, is the user reaching for the program: N takes the
    // keys, though no activation says the program has them.
    InstalledFollower keys;
    RoadWindows windows;
    QVERIFY(windows.ShowActive(QStringLiteral("B")));
    OtherProgram other;
    QVERIFY(other.WaitForKeys());
    windows.Window(QStringLiteral("B"))->windowHandle()->requestActivate();
    QTRY_COMPARE(QApplication::activeWindow(), windows.Window(QStringLiteral("B")));
    WindowSystemSaysKeysLeft(windows.Window(QStringLiteral("B")));
    QWidget* notice = windows.Window(QStringLiteral("N"));
    windows.Step(QStringLiteral("+N"));
    QVERIFY(other.WaitForKeys());
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    QVERIFY(ShownWithoutActivation(notice));

    PressCounter presses(windows.Edit(QStringLiteral("B")));
    ClickThroughWindow(windows.Edit(QStringLiteral("B")));
    QTRY_COMPARE(QApplication::activeWindow(), notice);
    QCOMPARE(presses.presses, 0);
}

void TestKitWidgets::keysLeftWhileAPageHandsThemOver_data()
{
    // Page B holds the keys; the program hides it and shows page A in the
    // same breath (a scan starting), and reads what the window system said
    // meanwhile only afterwards, as STEPS: "B:out" the keys leave B,
    // "B:unmap" B goes off screen, "press" the user presses a button
    // somewhere, "A:in" the window system gives A the keys, "settle" the
    // program reads all that before the window system has put A on screen
    // (which it does after the steps). TAKES: A takes the keys.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("takes");
    // The window manager hands the keys to the other program as B goes,
    // and the user's click into it changes nothing the window system would
    // tell but the press.
    QTest::newRow("click into the program the keys went to") << QStringList{"B:unmap", "B:out", "press"} << false;
    // The user's click came while B was still on screen.
    QTest::newRow("click before the page went") << QStringList{"B:out", "B:unmap"} << false;
    // Nothing of the user's: the keys went there only because B went.
    QTest::newRow("keys handed over, the user does nothing") << QStringList{"B:unmap", "B:out"} << true;
    // The user clicks the new page itself, and the window manager gives it
    // the keys.
    QTest::newRow("click on the new page") << QStringList{"B:unmap", "B:out", "press", "A:in"} << true;
    // The program found the keys with it while A was on its way to the
    // screen; the user's click into the other program came before A got
    // there.
    QTest::newRow("click while the new page is on its way") << QStringList{"B:unmap", "B:out", "settle", "press"}
                                                            << false;
}

namespace {

// The follower, with the windows it asked the window system to give the
// keys. On X11 Qt carries out such a request for a window not yet on screen
// only once it is, after whatever the user did meanwhile; the offscreen
// platform does it at once, or not at all while the window is its focus
// window already.
class FollowerAskingKeys : public InstalledFollower {
public:
    QList<QWindow*> asked;

protected:
    void Activate(QWindow* window) override
    {
        asked.append(window);
        InstalledFollower::Activate(window);
    }
};

}  // namespace

void TestKitWidgets::keysLeftWhileAPageHandsThemOver()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, takes);
    FollowerAskingKeys keys;
    RoadWindows windows;
    QWidget* from = windows.Window(QStringLiteral("B"));
    QWidget* to = windows.Window(QStringLiteral("A"));
    QVERIFY(windows.ShowActive(QStringLiteral("B")));
    // The window system has B on screen with the keys. The other program's
    // window on screen holds them as soon as B lets them go (the window
    // manager hands them over); to Qt, which tells the follower who holds
    // the keys where the window system is not asked, it holds them now.
    OtherProgram other;
    QVERIFY(other.WaitForKeys());
    WindowSystemMaps(from, true);
    WindowSystemFocus(from, QStringLiteral("in"), kNotifyNonlinear);

    windows.Step(QStringLiteral("-B"));
    windows.Step(QStringLiteral("+A"));
    for (const QString& step : steps) {
        if (step == QLatin1String("B:out"))
            WindowSystemSaysKeysLeft(from);
        else if (step == QLatin1String("B:unmap"))
            WindowSystemMaps(from, false);
        else if (step == QLatin1String("press"))
            WindowSystemSaysUserPressed();
        else if (step == QLatin1String("A:in"))
            WindowSystemFocus(to, QStringLiteral("in"), kNotifyNonlinear);
        else if (step == QLatin1String("settle"))
            for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    }
    WindowSystemMaps(to, true);
    // The page came without taking the keys by itself.
    QVERIFY(ShownWithoutActivation(to));
    QWidget* question = windows.Window(QStringLiteral("N"));
    if (takes) {
        // The keys are found with the program: the page is given them, and
        // once the window system says it has them, the end of the scan
        // asks its question as a modal window that takes them.
        for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
        QVERIFY(keys.asked.contains(to->windowHandle()));
        WindowSystemFocus(to, QStringLiteral("in"), kNotifyNonlinear);
        windows.Step(QStringLiteral("+N"));
        QVERIFY(!ShownWithoutActivation(question));
        QCOMPARE(QGuiApplication::modalWindow(), question->windowHandle());
        QTRY_COMPARE(QApplication::activeWindow(), question);
        return;
    }
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    QVERIFY(other.HoldsKeys());
    // Nor was the page to have them at any time: on X11 a request before
    // the window system put it on screen would give it the keys after the
    // user's click.
    QVERIFY(!keys.asked.contains(to->windowHandle()));

    // The end of the scan: its question waits too.
    windows.Step(QStringLiteral("+N"));
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    QVERIFY(other.HoldsKeys());
    QVERIFY(ShownWithoutActivation(question));
    QCOMPARE(QGuiApplication::modalWindow(), nullptr);

    // The user comes back through the page: the question takes the keys.
    ClickThroughWindow(windows.Edit(QStringLiteral("A")));
    to->windowHandle()->requestActivate();
    QTRY_COMPARE(QApplication::activeWindow(), question);
}

namespace {

// An atom of the X server by name (XCB_NONE when it does not answer).
xcb_atom_t X11Atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

// The states WINDOW has for the window manager (_NET_WM_STATE).
QList<xcb_atom_t> WindowManagerStates(xcb_connection_t* connection, const QWidget* window)
{
    const xcb_atom_t state = X11Atom(connection, "_NET_WM_STATE");
    const auto id = xcb_window_t(window->windowHandle()->winId());
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr);
    QList<xcb_atom_t> states;
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) states << values[i];
    }
    std::free(reply);
    return states;
}

// Another program on the same X server, with a window of its own that the
// window manager would manage (it carries WM_STATE; none runs here).
class OtherX11Program {
public:
    OtherX11Program() : connection_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection_)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 300, 300, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t wmState = X11Atom(connection_, "WM_STATE");
        const quint32 normal[] = {1, 0};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, wmState, wmState, 32, 2, normal);
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
    }
    ~OtherX11Program()
    {
        if (window_) xcb_destroy_window(connection_, window_);
        xcb_disconnect(connection_);
    }
    bool Connected() const { return window_ != 0; }
    // The user clicks into it: the window system gives it the keys.
    void TakeKeys()
    {
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }
    bool HoldsKeys() const
    {
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        const bool holds = reply && reply->focus == window_;
        std::free(reply);
        return holds;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
};

}  // namespace

void TestKitWidgets::modalWindowStaysModalOnX11_data()
{
    // How the keys stand when the program opens the modal dialog M over
    // page B: with B; with another program the user clicked into; passing
    // from a page to the next (B hid, none of the program's windows holds
    // them), as when a road's page closes and its report opens (then M
    // opens without an owner on screen: the notice N).
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("with the page") << QStringLiteral("page") << QStringLiteral("M");
    QTest::newRow("with another program") << QStringLiteral("other") << QStringLiteral("M");
    QTest::newRow("passing from a page to the next") << QStringLiteral("passing") << QStringLiteral("N");
}

// On X11 (run on the xcb platform, no window manager: the test reads what
// one would): a modal dialog the program opens is modal to the window
// manager (_NET_WM_STATE_MODAL), also one that waits for the keys, which
// Qt does not count as modal. A window manager that keys on the state
// treated such a dialog as a plain window (not kept over its owner, not
// given the keys when the user clicks the owner).
void TestKitWidgets::modalWindowStaysModalOnX11()
{
    QFETCH(QString, keys);
    QFETCH(QString, dialog);
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) QSKIP("only on the xcb platform");
    const xcb_atom_t modalState = X11Atom(connection, "_NET_WM_STATE_MODAL");
    QVERIFY(modalState != XCB_NONE);

    InstalledFollower follower;
    RoadWindows windows;
    QWidget* page = windows.Window(QStringLiteral("B"));
    // (No window manager focuses a window it maps here: the user clicks
    // into it.)
    const auto giveKeys = [](QWidget* window) {
        window->show();
        window->windowHandle()->requestActivate();
        return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; });
    };
    QVERIFY(giveKeys(page));
    OtherX11Program other;
    QVERIFY(other.Connected());
    if (keys == QLatin1String("other")) {
        other.TakeKeys();
        // Qt says so once no other of the program's windows took them.
        QTRY_COMPARE(QApplication::activeWindow(), nullptr);
    } else if (keys == QLatin1String("passing")) {
        windows.Step(QStringLiteral("-B"));
    }
    QWidget* modal = windows.Window(dialog);
    windows.Step(QLatin1Char('+') + dialog);
    QVERIFY(QTest::qWaitForWindowExposed(modal));
    QGuiApplication::sync();
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();

    QVERIFY2(WindowManagerStates(connection, modal).contains(modalState), qPrintable(keys));
    if (keys == QLatin1String("other")) {
        // It waits: the keys stay with the other program, and the page
        // gets none of the user's clicks.
        QVERIFY(other.HoldsKeys());
        QVERIFY(ShownWithoutActivation(modal));
        PressCounter pressed(windows.Edit(QStringLiteral("B")));
        ClickThroughWindow(windows.Edit(QStringLiteral("B")));
        QCOMPARE(pressed.presses, 0);
    } else {
        QTRY_COMPARE(QApplication::activeWindow(), modal);
    }
    // Shown again while the program holds the keys: modal still.
    windows.Step(QLatin1Char('-') + dialog);
    QVERIFY(giveKeys(page));
    QVERIFY(windows.ShowActive(dialog));
    QVERIFY(WindowManagerStates(connection, modal).contains(modalState));
}

QTEST_MAIN(TestKitWidgets)
#include "tst_kit_widgets.moc"
