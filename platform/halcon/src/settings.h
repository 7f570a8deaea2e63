// Process-wide settings (SetSystem) the operators read.
#ifndef HALCON_STANDIN_SETTINGS_H
#define HALCON_STANDIN_SETTINGS_H

namespace HalconCpp::detail {

// Foreground connectivity of Connection: 4 or 8.
int neighborhood();

} // namespace HalconCpp::detail

#endif
