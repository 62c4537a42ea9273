set terminal svg size 1000,560 dynamic font 'sans,14' background '#ffffff'
set termoption noenhanced
set encoding utf8
set border 3
set tics nomirror
set grid ytics mytics lc rgb '#dddddd'
set output 'fill.svg'
data = 'fill.dat'
set title '3 rounds; median GB/s over each stretch, no fsync'
set xlabel 'GiB written into a new file'
set ylabel 'GB/s'
set y2label 'GiB not yet on disk'
set y2tics
set yrange [0:]
set y2range [0:]
set key below Left reverse maxrows 3
plot data index 0 using 1:2 with linespoints lw 2 pt 7 dt 1 lc rgb '#1f77b4' title 'disk file, hello', data index 1 using 1:2 with linespoints lw 2 pt 6 dt 2 lc rgb '#1f77b4' title 'disk file, yes hello', data index 2 using 1:2 with linespoints lw 2 pt 7 dt 1 lc rgb '#d62728' title 'tmpfs file, hello', data index 3 using 1:2 with linespoints lw 2 pt 6 dt 2 lc rgb '#d62728' title 'tmpfs file, yes hello', data index 4 using 1:2 axes x1y2 with lines lw 1 dt 3 lc rgb '#555555' title 'disk file: Dirty + Writeback GiB (right)'
