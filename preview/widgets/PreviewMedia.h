#pragma once
// The player of the preview pane: plays the copy of a found audio or video
// file.
//
// One PlayerWindow per results window, made at the first media preview and
// kept for the later ones. It holds Qt's media player, a picture area of
// 380 x 188 (x scale) centred in the pane, an audio output, and a row of
// controls under the picture: play/pause, a position slider and the time.
// The picture is painted from the player's frames by an ordinary widget of
// the pane: the toolkit's video widget draws into a window of its own,
// which waits as a top-level window until the pane is shown and follows
// the pane's top level from then on, and could stand on the screen as a
// window apart from the pane.
// OpenFile starts playing at once; StopPlayback stops and lets go of the
// file (an empty source), so the copy can be deleted. A file the player
// cannot load (no stream it can play, a cut index, an error while it
// opens, or no answer from the player within kLoadTimeoutMs) is reported
// once through Unplayable, from the event loop; the window then shows its
// no-preview image.

#include <QString>
#include <QWidget>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QSlider;
class QTimer;
class QToolButton;
class VideoPicture;

class PlayerWindow : public QWidget {
    Q_OBJECT
public:
    // `scale`: the display scale the sizes are multiplied by.
    explicit PlayerWindow(float scale, QWidget* parent = nullptr);
    static constexpr int kLoadTimeoutMs = 10000;

    // Plays the file; `video` shows the picture area, audio shows the
    // file's name in its place.
    void OpenFile(const QString& path, bool video, const QString& shownName);
    // Stops playing and closes the file; nothing is reported for it later.
    void StopPlayback();

    QMediaPlayer* Player() const { return player_; }
    // The picture area of a video.
    QWidget* Video() const;
    bool IsVideo() const { return isVideo_; }

signals:
    void Unplayable();

private:
    void OnStatus();
    void OnFailure();
    void Report();
    void ShowTime();

    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    VideoPicture* video_ = nullptr;
    QLabel* audioName_ = nullptr;
    QToolButton* playButton_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* time_ = nullptr;
    bool isVideo_ = false;
    bool reported_ = false;
    int generation_ = 0;  // one per opened or stopped source
    QTimer* loadTimer_ = nullptr;
};
