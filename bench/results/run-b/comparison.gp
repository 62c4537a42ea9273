set terminal svg size 3030,560 dynamic font 'sans,14' background '#ffffff'
set termoption noenhanced
set encoding utf8
set border 3
set tics nomirror
set grid ytics mytics lc rgb '#dddddd'
set logscale y
set output 'comparison.svg'
data = 'comparison.dat'
set title '15 rounds; median and bootstrap 95 % interval of the pair-by-pair ratios'
set ylabel '× yes hello (bytes per second)'
set xrange [-0.5:20.5]
set xtics ("pipe →\nread(2),\n1 MiB asked [one CPU]" 0, "pipe →\nread(2),\n1 MiB asked [two CPUs]" 1, "pipe →\nread(2),\n1 MiB asked [unpinned]" 2, "pipe →\ndd bs=1M [one CPU]" 3, "pipe →\ndd bs=1M [two CPUs]" 4, "pipe →\ndd bs=1M [unpinned]" 5, "pipe →\npv -q (splice) [one CPU]" 6, "pipe →\npv -q (splice) [two CPUs]" 7, "pipe →\npv -q (splice) [unpinned]" 8, "AF_UNIX stream socket →\nread(2) [one CPU]" 9, "AF_UNIX stream socket →\nread(2) [two CPUs]" 10, "AF_UNIX stream socket →\nread(2) [unpinned]" 11, "AF_UNIX datagram socket →\nread(2) [one CPU]" 12, "AF_UNIX datagram socket →\nread(2) [two CPUs]" 13, "AF_UNIX datagram socket →\nread(2) [unpinned]" 14, "TCP loopback →\nread(2) [one CPU]" 15, "TCP loopback →\nread(2) [two CPUs]" 16, "TCP loopback →\nread(2) [unpinned]" 17, "/dev/null" 18, "disk file,\nto fsync" 19, "tmpfs file,\nto fsync" 20) scale 0 font ',11'
set bmargin 5
set key outside right top Left reverse
set arrow from -0.5,1 to 20.5,1 nohead dt 2 lc rgb '#888888'
set arrow from 0.5,graph 0 to 0.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 1.5,graph 0 to 1.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 2.5,graph 0 to 2.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 3.5,graph 0 to 3.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 4.5,graph 0 to 4.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 5.5,graph 0 to 5.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 6.5,graph 0 to 6.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 7.5,graph 0 to 7.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 8.5,graph 0 to 8.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 9.5,graph 0 to 9.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 10.5,graph 0 to 10.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 11.5,graph 0 to 11.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 12.5,graph 0 to 12.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 13.5,graph 0 to 13.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 14.5,graph 0 to 14.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 15.5,graph 0 to 15.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 16.5,graph 0 to 16.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 17.5,graph 0 to 17.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 18.5,graph 0 to 18.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 19.5,graph 0 to 19.5,graph 1 nohead lc rgb '#cccccc'
set label 'not measured' at 18.114,1 rotate by 90 center font ',10' textcolor rgb '#8c564b'
plot data index 0 using 1:2:3:4 with yerrorbars lw 2 pt 7 ps 1 lc rgb '#d62728' title 'hello', \
    data index 1 using 1:2:3:4 with yerrorbars lw 2 pt 5 ps 1 lc rgb '#000000' title 'yes hello', \
    data index 2 using 1:2:3:4 with yerrorbars lw 2 pt 9 ps 1 lc rgb '#7f7f7f' title 'yes hello | tr -d ''\n''', \
    data index 3 using 1:2:3:4 with yerrorbars lw 2 pt 11 ps 1 lc rgb '#ff7f0e' title 'busybox yes hello', \
    data index 4 using 1:2:3:4 with yerrorbars lw 2 pt 13 ps 1 lc rgb '#8c564b' title 'Rust coreutils yes hello', \
    data index 5 using 1:2:3:4 with yerrorbars lw 2 pt 15 ps 1 lc rgb '#9467bd' title 'word-by-word loop', \
    data index 6 using 1:2:3:4 with yerrorbars lw 2 pt 4 ps 1 lc rgb '#1f77b4' title 'bare write(2) loop'
