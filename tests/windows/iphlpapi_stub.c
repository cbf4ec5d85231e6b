/* A stand-in for wine's iphlpapi.dll under the Windows JDK, for the Windows
 * test run only (.ci/windows_test.sh): wine 8.0 has no
 * GetAnycastIpAddressTable, which the JDK's net.dll delay-loads when
 * SecureRandom gathers its seed (NetworkInterface.getAll), so every JVM that
 * makes a temporary file dies with exception 0xc06d007f. This DLL answers
 * that one function "not supported" (the JDK then seeds without the network
 * interfaces) and forwards every other export to wine's own iphlpapi, copied
 * beside it as iphlpwine.dll; .ci/windows_test.sh writes the forwards
 * from wine's export list. */
#include <windows.h>

BOOL WINAPI vantrel_stub_entry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

__declspec(dllexport) DWORD WINAPI GetAnycastIpAddressTable(ULONG family, void** table) {
    (void)family;
    if (table != NULL) *table = NULL;
    return ERROR_NOT_SUPPORTED;
}
