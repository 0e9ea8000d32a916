// The application context's share of the signature database.
#include <QtGlobal>

#include "devices/GlobalApp.h"
#include "scanners/raw/HeaderList.h"

HeaderList& GlobalApp::Headers()
{
    // The list is built on the first call, and every caller shares that one object.
    static HeaderList list;
    return list;
}

void GlobalApp::LoadHeaderList()
{
    const HeaderLoadReport report = Headers().Load(HeaderFilePath);
    const QString message = report.Summary(HeaderFilePath);
    // The "%s" format keeps percent signs in the path from being read as conversions.
    if (!message.isEmpty()) qWarning("%s", qPrintable(message));
}
