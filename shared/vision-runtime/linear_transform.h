// A linear scaling between the value a block stores (raw) and the value the
// runtime presents (host):
//   host = ((raw + InitialAddend) / Divisor) * Multiplicand + FinalAddend
//   raw  = ((host - FinalAddend) / Multiplicand) * Divisor - InitialAddend
// in double precision, each operation rounded on its own. A Divisor or
// Multiplicand of 0 is accepted; the divisions then give infinities or NaN.
#ifndef VISION_LINEAR_TRANSFORM_H
#define VISION_LINEAR_TRANSFORM_H

struct LinearTransform {
	double Multiplicand = 1;
	double Divisor = 1;
	double InitialAddend = 0;
	double FinalAddend = 0;

	double to_host(double raw) const;
	double to_raw(double host) const;
};

#endif
