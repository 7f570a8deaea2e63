// Built with -ffp-contract=off: the camera rounds the product before the
// final addition, so no fused multiply-add may change the results.
#include "linear_transform.h"

double LinearTransform::to_host(double raw) const
{
	double x = raw + InitialAddend;
	x = x / Divisor;
	x = x * Multiplicand;
	return x + FinalAddend;
}

double LinearTransform::to_raw(double host) const
{
	double x = host - FinalAddend;
	x = x / Multiplicand;
	x = x * Divisor;
	return x - InitialAddend;
}
