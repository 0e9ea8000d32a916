/*
 * Starts and stops the movie shown in a label.
 */
#include "ui/kit/BusyAnimation.h"

#include <QLabel>
#include <QMovie>

#include "ui/kit/KitScale.h"

void StartBusyMovie(QLabel* label, QMovie*& movie, QObject* owner, const QString& path96)
{
    QMovie* earlier = movie;
    movie = new QMovie(SetImage(path96), QByteArray(), owner);
    FitMovieToScale(movie, path96);
    label->setMovie(movie);
    movie->start();
    // Freed last, when the label already holds the new movie; deleting null does nothing.
    delete earlier;
}

void StopBusyMovie(QLabel* label, QMovie* movie)
{
    if (movie) movie->stop();
    label->clear();
}
