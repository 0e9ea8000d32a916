#pragma once
// The busy animation that the deep-scan notice and the busy dialogs run in
// one of their labels.

#include <QString>

class QLabel;
class QMovie;
class QObject;

// Starts a new movie of the animation PATH96 (a 96-DPI path, moved to the
// image set of the scale; no movie file at a scale that picks no set) in
// LABEL. The new movie belongs to OWNER and replaces MOVIE, which is freed,
// so one movie runs however often the animation is started.
void StartBusyMovie(QLabel* label, QMovie*& movie, QObject* owner, const QString& path96);
// Stops MOVIE, if any (it stays the owner's until the next start), and
// empties LABEL, which drops the movie from it.
void StopBusyMovie(QLabel* label, QMovie* movie);
