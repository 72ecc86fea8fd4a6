// The profile's classes and the host class the computer system copies. Class names are
// compared exactly: a request for another spelling is for a class this provider does not serve.
#pragma once

inline constexpr const char PROFILE_NAMESPACE[] = "zyl/cimv2";

inline constexpr const char SERVICE_CLASS[] = "ZYL_SoftwareInstallationService";
inline constexpr const char CAPABILITIES_CLASS[] = "ZYL_SoftwareInstallationServiceCapabilities";
inline constexpr const char COMPUTER_SYSTEM_CLASS[] = "ZYL_ComputerSystem";
inline constexpr const char HOSTED_SERVICE_CLASS[] = "ZYL_HostedService";
inline constexpr const char ELEMENT_CAPABILITIES_CLASS[] = "ZYL_ElementCapabilities";
inline constexpr const char REGISTERED_PROFILE_CLASS[] = "ZYL_RegisteredProfile";

inline constexpr const char HOST_SYSTEM_NAMESPACE[] = "vmware/esxv2";
inline constexpr const char HOST_SYSTEM_CLASS[] = "VMWARE_ESXComputerSystem";

// The associations' parents, for the association-class filter.
inline constexpr const char HOSTED_SERVICE_PARENT[] = "CIM_Dependency";
inline constexpr const char ELEMENT_CAPABILITIES_PARENT[] = "CIM_ElementCapabilities";
