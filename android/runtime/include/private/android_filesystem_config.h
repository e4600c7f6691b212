/* The platform's user and group ids and their names, as the C library's
 * getpwnam, getpwuid, getgrnam and getgrgid (libc/bionic/stubs.cpp) read
 * them. The platform keeps this header outside the C library's tree
 * (system/core/include/private/); this is a stand-in with the public list.
 * PL904_PLATFORM_SDK_VERSION, set by the build, leaves out the ids that
 * came after the release being built. */
#ifndef PL904_ANDROID_FILESYSTEM_CONFIG_H
#define PL904_ANDROID_FILESYSTEM_CONFIG_H

#include <stddef.h>

#define AID_ROOT 0

#define AID_SYSTEM 1000
#define AID_RADIO 1001
#define AID_BLUETOOTH 1002
#define AID_GRAPHICS 1003
#define AID_INPUT 1004
#define AID_AUDIO 1005
#define AID_CAMERA 1006
#define AID_LOG 1007
#define AID_COMPASS 1008
#define AID_MOUNT 1009
#define AID_WIFI 1010
#define AID_ADB 1011
#define AID_INSTALL 1012
#define AID_MEDIA 1013
#define AID_DHCP 1014
#define AID_SDCARD_RW 1015
#define AID_VPN 1016
#define AID_KEYSTORE 1017
#define AID_USB 1018
#define AID_DRM 1019
#define AID_MDNSR 1020
#define AID_GPS 1021
#define AID_UNUSED1 1022
#define AID_MEDIA_RW 1023
#define AID_MTP 1024
#define AID_UNUSED2 1025
#define AID_DRMRPC 1026
#define AID_NFC 1027
#define AID_SDCARD_R 1028
#define AID_CLAT 1029
#define AID_LOOP_RADIO 1030
#define AID_MEDIA_DRM 1031
#define AID_PACKAGE_INFO 1032
#define AID_SDCARD_PICS 1033
#define AID_SDCARD_AV 1034
#define AID_SDCARD_ALL 1035
#define AID_LOGD 1036
#define AID_SHARED_RELRO 1037

#define AID_SHELL 2000
#define AID_CACHE 2001
#define AID_DIAG 2002

#define AID_NET_BT_ADMIN 3001
#define AID_NET_BT 3002
#define AID_INET 3003
#define AID_NET_RAW 3004
#define AID_NET_ADMIN 3005
#define AID_NET_BW_STATS 3006
#define AID_NET_BW_ACCT 3007
#define AID_NET_BT_STACK 3008

#define AID_MISC 9998
#define AID_NOBODY 9999

#define AID_APP 10000

#define AID_SHARED_GID_START 50000
#define AID_SHARED_GID_END 59999

#define AID_ISOLATED_START 99000
#define AID_ISOLATED_END 99999

#define AID_USER 100000

struct android_id_info {
  const char* name;
  unsigned aid;
};

static const struct android_id_info android_ids[] = {
    {"root", AID_ROOT},
    {"system", AID_SYSTEM},
    {"radio", AID_RADIO},
    {"bluetooth", AID_BLUETOOTH},
    {"graphics", AID_GRAPHICS},
    {"input", AID_INPUT},
    {"audio", AID_AUDIO},
    {"camera", AID_CAMERA},
    {"log", AID_LOG},
    {"compass", AID_COMPASS},
    {"mount", AID_MOUNT},
    {"wifi", AID_WIFI},
    {"dhcp", AID_DHCP},
    {"adb", AID_ADB},
    {"install", AID_INSTALL},
    {"media", AID_MEDIA},
    {"drm", AID_DRM},
    {"mdnsr", AID_MDNSR},
    {"nfc", AID_NFC},
    {"drmrpc", AID_DRMRPC},
    {"shell", AID_SHELL},
    {"cache", AID_CACHE},
    {"diag", AID_DIAG},
    {"net_bt_admin", AID_NET_BT_ADMIN},
    {"net_bt", AID_NET_BT},
    {"net_bt_stack", AID_NET_BT_STACK},
    {"sdcard_r", AID_SDCARD_R},
    {"sdcard_rw", AID_SDCARD_RW},
    {"media_rw", AID_MEDIA_RW},
    {"vpn", AID_VPN},
    {"keystore", AID_KEYSTORE},
    {"usb", AID_USB},
    {"mtp", AID_MTP},
    {"gps", AID_GPS},
    {"inet", AID_INET},
    {"net_raw", AID_NET_RAW},
    {"net_admin", AID_NET_ADMIN},
    {"net_bw_stats", AID_NET_BW_STATS},
    {"net_bw_acct", AID_NET_BW_ACCT},
    {"loop_radio", AID_LOOP_RADIO},
    {"misc", AID_MISC},
    {"nobody", AID_NOBODY},
    {"clat", AID_CLAT},
    {"mediadrm", AID_MEDIA_DRM},
    {"package_info", AID_PACKAGE_INFO},
    {"sdcard_pics", AID_SDCARD_PICS},
    {"sdcard_av", AID_SDCARD_AV},
    {"sdcard_all", AID_SDCARD_ALL},
#if !defined(PL904_PLATFORM_SDK_VERSION) || PL904_PLATFORM_SDK_VERSION >= 21
    {"logd", AID_LOGD},
    {"shared_relro", AID_SHARED_RELRO},
#endif
};

#define android_id_count (sizeof(android_ids) / sizeof(android_ids[0]))

#endif
