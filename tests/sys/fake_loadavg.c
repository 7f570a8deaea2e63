/* Test definition of getloadavg; see fake_loadavg.h. */
#include <stdlib.h>

#include "fake_loadavg.h"

static double loads[3];
static int answerCount = 3;

void fakeLoadavgSet(double one, double five, double fifteen)
{
	loads[0] = one;
	loads[1] = five;
	loads[2] = fifteen;
	answerCount = 3;
}

void fakeLoadavgAnswerCount(int n)
{
	answerCount = n;
}

int getloadavg(double out[], int nelem)
{
	/* With a count of 2 and nelem 3, two values are written and 2 is returned; a count of -1
	   writes nothing and returns -1. */
	int i, n = answerCount < nelem ? answerCount : nelem;

	for (i = 0; i < n; i++)
		out[i] = loads[i];
	return n;
}
