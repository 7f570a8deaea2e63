/* Stand-in: the generic socket address. */
#ifndef _KSTUB_LINUX_SOCKET_H
#define _KSTUB_LINUX_SOCKET_H
typedef unsigned short sa_family_t;
struct sockaddr {
	sa_family_t sa_family;
	char sa_data[14];
};
#endif
