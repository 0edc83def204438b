#pragma once

// The scroll position of a list, held by the list's owner so that it outlives rebuilds of the
// list's view. `pixels` is the distance scrolled from the list's start (for the chat's reversed
// list: from the newest message at the bottom); the view clamps it to its extent.

#include <QObject>

class ScrollController : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    double pixels() const { return _pixels; }
    // The greatest position, as the view last laid out; 0 until then.
    double maxScrollExtent() const { return _maxScrollExtent; }
    double viewportDimension() const { return _viewportDimension; }

    void jumpTo(double pixels)
    {
        if (pixels == _pixels)
            return;
        _pixels = pixels;
        Q_EMIT changed();
    }

    // The view reports its extent and the position it settled on.
    void applyLayout(double pixels, double maxScrollExtent, double viewportDimension)
    {
        _maxScrollExtent = maxScrollExtent;
        _viewportDimension = viewportDimension;
        jumpTo(pixels);
    }

Q_SIGNALS:
    void changed();

private:
    double _pixels = 0;
    double _maxScrollExtent = 0;
    double _viewportDimension = 0;
};
