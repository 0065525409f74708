// Keeps this library buildable until its first real source lands; removed then.
