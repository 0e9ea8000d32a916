/*
 * Installs the factory that creates a RAIDBuildDialog with the given parent.
 */
#include "raid/widgets/RaidPages.h"

#include "raid/widgets/RAIDBuildDialog.h"
#include "ui/pages/PageServices.h"

void RegisterRaidPages()
{
    Services().RaidBuildDialog = [](QWidget* parent) -> QDialog* { return new RAIDBuildDialog(parent); };
}
