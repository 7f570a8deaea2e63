/*
 * The HTML error pages of the image server and how they are answered.
 */
#ifndef HTTP_PAGES_H
#define HTTP_PAGES_H

#include <microhttpd.h>

#define PAGE_ERROR_HEAD "<html><body><p>Internal Server Error!</p>\n<p>"
#define PAGE_ERROR_TAIL "</p></body></html>"

#define PAGE_NO_IMAGE "<html><body><p>URL not found.</p>\n<p>HTTP module has no image ready!</p></body></html>"
#define PAGE_NO_MEMORY PAGE_ERROR_HEAD "memory allocation failure" PAGE_ERROR_TAIL
#define PAGE_LOCKING PAGE_ERROR_HEAD "internal locking error" PAGE_ERROR_TAIL
#define PAGE_SEQUENCING PAGE_ERROR_HEAD "internal sequencing error" PAGE_ERROR_TAIL
#define PAGE_ACQ_VERSION PAGE_ERROR_HEAD "image acquisition config file has unknown version %d!" PAGE_ERROR_TAIL
#define PAGE_NO_NETTIME PAGE_ERROR_HEAD "no nettime in buffer %u!" PAGE_ERROR_TAIL
#define PAGE_NO_IMAGE_DATA PAGE_ERROR_HEAD "no image data in buffer %u!" PAGE_ERROR_TAIL
#define PAGE_SECTIONS_BROKEN PAGE_ERROR_HEAD "broken section layout in buffer %u!" PAGE_ERROR_TAIL
#define PAGE_IMAGE_TOO_SMALL PAGE_ERROR_HEAD "image %ux%u does not fit its section in buffer %u!" PAGE_ERROR_TAIL
#define PAGE_NO_BMP_SPACE PAGE_ERROR_HEAD "no room for the bitmap header in buffer %u!" PAGE_ERROR_TAIL
#define PAGE_RESPONSE PAGE_ERROR_HEAD " bmp/jpg: creating HTTP response failed!" PAGE_ERROR_TAIL
#define PAGE_ENCODER_OPEN PAGE_ERROR_HEAD "Opening JPEG Encoder failed with code %d!" PAGE_ERROR_TAIL
#define PAGE_ENCODER_ERROR PAGE_ERROR_HEAD "JPG Encoder error %d!" PAGE_ERROR_TAIL

/*
 * Answers the page (copied into the response) with the status and the
 * header "Connection: close"; the daemon's result, MHD_NO when no response
 * could be made.
 */
enum MHD_Result httpAnswerPage(struct MHD_Connection *connection,
			       unsigned status, const char *page);

#endif /* HTTP_PAGES_H */
