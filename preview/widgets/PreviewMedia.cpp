/*
 * Plays an audio or video file inside an ordinary widget, with a play button, a position slider
 * and a time label tied to Qt's media player. Frames go from the player to a video sink, and the
 * picture widget keeps the newest one and paints it. OpenFile resets the state, sets the source
 * and starts a load timer; a status change, an error or the timer's end can then lead to Report,
 * which queues Unplayable. reported_ limits this to one report per opened file, and generation_
 * lets a queued report notice that its file has since been replaced or stopped.
 */
#include "preview/widgets/PreviewMedia.h"

#include <QAudioOutput>
#include <algorithm>
#include <climits>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

namespace {

// Minutes do not roll over into hours: 125999 ms is cut to 125 s and gives "2:05", while 3725000
// ms gives "62:05".
QString ClockText(qint64 ms)
{
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// The picture of the video playing: each frame the player hands its sink,
// painted to fit, black around it.
class VideoPicture : public QWidget {
public:
    explicit VideoPicture(QWidget* parent) : QWidget(parent), sink_(new QVideoSink(this))
    {
        // Qt no longer clears the background, so paintEvent has to cover the whole rectangle
        // itself; its black fill does that even when no frame is held.
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            // Kept in a member because update() only schedules a paint; frames that arrive before
            // that paint replace one another.
            frame_ = frame;
            update();
        });
    }
    QVideoSink* Sink() const { return sink_; }
    void Clear()
    {
        frame_ = QVideoFrame();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (frame_.isValid()) frame_.paint(&painter, rect(), {Qt::black, Qt::KeepAspectRatio, {}});
    }

private:
    QVideoSink* sink_;
    QVideoFrame frame_;
};

PlayerWindow::PlayerWindow(float scale, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PlayerWindow"));
    const int width = int(380 * scale), height = int(188 * scale);
    player_ = new QMediaPlayer(this);
    audio_ = new QAudioOutput(this);
    player_->setAudioOutput(audio_);
    video_ = new VideoPicture(this);
    video_->setObjectName(QStringLiteral("PlayerVideo"));
    video_->setFixedSize(width, height);
    player_->setVideoSink(video_->Sink());
    audioName_ = new QLabel(this);
    audioName_->setObjectName(QStringLiteral("PlayerAudioName"));
    // A file name that looks like rich text is shown as written instead of being interpreted.
    audioName_->setTextFormat(Qt::PlainText);
    audioName_->setAlignment(Qt::AlignCenter);
    audioName_->setFixedSize(width, height);
    audioName_->hide();

    playButton_ = new QToolButton(this);
    playButton_->setObjectName(QStringLiteral("PlayerPlayButton"));
    playButton_->setAutoRaise(true);
    // OpenFile starts playing at once, so the button begins as a pause button.
    playButton_->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("PlayerSlider"));
    time_ = new QLabel(this);
    time_->setObjectName(QStringLiteral("PlayerTime"));
    QHBoxLayout* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->addWidget(playButton_);
    controls->addWidget(slider_, 1);
    controls->addWidget(time_);

    // The stretch on the outer rows 0 and 3 and columns 0 and 2 takes up the spare room, which
    // keeps the contents centred. Picture and name label share cell (1, 1), and OpenFile shows one
    // of them.
    QGridLayout* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(int(4 * scale));
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);
    grid->addWidget(video_, 1, 1);
    grid->addWidget(audioName_, 1, 1);
    grid->addLayout(controls, 2, 1);
    grid->setColumnMinimumWidth(1, width);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(2, 1);

    connect(playButton_, &QToolButton::clicked, this, [this] {
        if (player_->playbackState() == QMediaPlayer::PlayingState) player_->pause();
        else player_->play();
    });
    // The icon follows the player's state and not the click, so it is also right when playback
    // ends by itself or is stopped by code.
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        playButton_->setIcon(style()->standardIcon(state == QMediaPlayer::PlayingState ? QStyle::SP_MediaPause
                                                                                        : QStyle::SP_MediaPlay));
    });
    connect(player_, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        // setRange can move the value to fit the new range, and valueChanged would pass that on to
        // the player as a seek.
        const QSignalBlocker block(slider_);
        // The slider counts milliseconds in an int while the player uses 64 bits, so longer times
        // are capped at INT_MAX.
        slider_->setRange(0, int(std::clamp<qint64>(duration, 0, INT_MAX)));
        ShowTime();
    });
    connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        // While the user holds the handle, playback must not pull it away; the time label is still
        // refreshed.
        if (!slider_->isSliderDown()) {
            const QSignalBlocker block(slider_);
            slider_->setValue(int(std::clamp<qint64>(position, 0, INT_MAX)));
        }
        ShowTime();
    });
    // The code's own slider changes are made with signals blocked, so what arrives here comes from
    // the user and is a seek.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) { player_->setPosition(value); });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, &PlayerWindow::OnStatus);
    loadTimer_ = new QTimer(this);
    loadTimer_->setSingleShot(true);
    // Both tests matter: a file refused while OpenFile is still running is reported before the
    // timer is started, and the later timeout must not report it again.
    connect(loadTimer_, &QTimer::timeout, this, [this] {
        if (!reported_ && !player_->source().isEmpty()) Report();
    });
    connect(player_, &QMediaPlayer::errorOccurred, this, &PlayerWindow::OnFailure);
}

QWidget* PlayerWindow::Video() const
{
    return video_;
}

void PlayerWindow::OpenFile(const QString& path, bool video, const QString& shownName)
{
    // A report still queued for the previous file now carries an old number and is dropped.
    ++generation_;
    isVideo_ = video;
    reported_ = false;
    video_->Clear();
    video_->setVisible(video);
    audioName_->setVisible(!video);
    audioName_->setText(shownName);
    {
        // Resetting the range moves the value back to 0, which must not reach the player as a
        // seek.
        const QSignalBlocker block(slider_);
        slider_->setRange(0, 0);
    }
    time_->clear();
    player_->setSource(QUrl::fromLocalFile(path));
    player_->play();
    // A file the player neither loads nor refuses in that time is one it
    // cannot play.
    loadTimer_->start(kLoadTimeoutMs);
}

void PlayerWindow::StopPlayback()
{
    // Whatever the old source still reports is not about a preview any more.
    ++generation_;
    // Set before the player is touched, because stop() and the empty source can raise status
    // changes that lead to OnFailure.
    reported_ = true;
    loadTimer_->stop();
    player_->stop();
    player_->setSource(QUrl());
    video_->Clear();
}

void PlayerWindow::OnStatus()
{
    switch (player_->mediaStatus()) {
    case QMediaPlayer::InvalidMedia: OnFailure(); break;
    // Each of these states shows that the file was loaded, so the wait is over. While it is still
    // loading, the default case leaves the timer running.
    case QMediaPlayer::LoadedMedia: case QMediaPlayer::BufferingMedia: case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::StalledMedia: case QMediaPlayer::EndOfMedia: loadTimer_->stop(); break;
    default: break;
    }
}

// Reached from both the status and the error signal, so one bad file may arrive here twice;
// reported_ lets the first call through and stops the second.
void PlayerWindow::OnFailure()
{
    if (reported_ || player_->source().isEmpty()) return;
    if (player_->error() == QMediaPlayer::NoError && player_->mediaStatus() != QMediaPlayer::InvalidMedia) return;
    Report();
}

void PlayerWindow::Report()
{
    reported_ = true;
    loadTimer_->stop();
    // Told from the event loop, not from inside the player's own call: the
    // window stops the player in answer.
    const int generation = generation_;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            // With generation 3 captured, a StopPlayback or OpenFile before this runs makes the
            // member 4, and the report is dropped.
            if (generation != generation_) return;
            player_->stop();
            emit Unplayable();
        },
        Qt::QueuedConnection);
}

void PlayerWindow::ShowTime()
{
    time_->setText(ClockText(player_->position()) + QStringLiteral(" / ") + ClockText(player_->duration()));
}
