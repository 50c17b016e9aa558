#pragma once
// The ODB++ package data as a footprint source for the component panel: a placement list that
// came from an ODB++ job carries the job's packages in its ".eda" companion file.
#include "pnp/FootprintPreview.h"

#include <memory>
#include <string>

namespace odb {

// The packages of a package file as footprint data; null when the file holds none.
std::shared_ptr<const FootprintOutlineProvider> LoadOdbFootprintData(const std::string& path);

// Makes every component list read its companion package file through LoadOdbFootprintData.
void InstallOdbFootprintLoader();

} // namespace odb
