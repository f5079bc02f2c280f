"""Independent double-precision model of the voice filter.

Prints the reference cases of FilterOutput.MatchesReferenceModel in filter_test.cpp:
    python3 tests/shaping/filter_golden.py
Paste the output over the case list when a change of the filter is intended.
"""
import math
P=0.00392156862745098
def trunc(v):
    if not (v > -2147483649.0 and v < 2147483648.0): return -2**31
    return int(v)
def wrap16(v):
    v &= 0xffff
    return v-65536 if v>=32768 else v
# soft clip table
sc={}
angle=0.0
for k in range(65536):
    v=trunc(math.sin(angle)*32767.0); sc[k]=v; sc[-k]=-v
    angle=angle+2.3968449810713143e-05
damp=[i if i<256 else min(i-256,228) for i in range(512)]
class Slew:
    def __init__(s): s.state=0; s.p=0; s.en=False
    def set(s,a):
        a=max(0,min(100,a)); st=trunc((100-a)*0.01*16384.0); s.p=32 if st==0 else st; s.en=True
    def apply(s,x):
        p=s.p; d=x-s.state
        def div(a,b): q=abs(a)//abs(b); return q if (a>=0)==(b>=0) else -q
        if d>0:
            k=(d*p)>>15; s.state=s.state+p-div((p-k)*(p-k),p)
        elif d<0:
            k=(-(d*p))>>15; s.state=s.state+div((p-k)*(p-k),p)-p
        return s.state
class F:
    def configure(s,cut,res,lo,bd,hi,slew,drive,two,sat,out,fixed):
        s.base=cut; s.two=two!=0; s.sat=sat!=0; s.sine=s.sat
        s.sm=Slew()
        if slew: s.sm.set(slew)
        s.fixed=fixed!=0
        if drive:
            r=drive*P; s.driveOn=True
            if s.sine: s.dg=8*r
            else: s.dg=100*(r*r); s.ch=2*(r*r)+1; s.cl=-(2*(r*r)+1)
        else: s.driveOn=False; s.sine=False
        s.level=out*0.01; s.ml=lo*P; s.mb=bd*P; s.mh=hi*P
        s.lp=s.level*s.ml; s.bp=s.level*s.mb; s.hp=s.level*s.mh
        idx=max(0,min(511,res+256*s.two))
        s.d1=1.4-damp[idx]*0.00546875; s.d2=1.4 if s.fixed else s.d1
        s.low=s.band=s.high=s.low1=s.band1=s.high1=0.0
        s.setoff(0)
    def setoff(s,o):
        c=wrap16(s.base+2*o); s.cut=max(1,min(255,c)); w=s.cut*P
        s.f=w*w; s.fb=w if s.sat else w*w
        if s.fixed: s.hp=w*w*s.level*0.8
    def process(s,x):
        i=x*3.051850947599719e-05
        if s.driveOn:
            i=i+i*s.dg
            if not s.sine: i=max(s.cl,min(s.ch,i))
        if s.two:
            s.low1=s.low1+s.f*s.band1; s.high1=i-s.low1-s.d1*s.band1; s.band1=s.band1+s.fb*s.high1
            st=(s.mb*s.band1+s.mh*s.high1)+s.ml*s.low1
            s.low=s.low+s.f*s.band; s.high=st-s.low-s.d2*s.band; s.band=s.band+s.fb*s.high
        else:
            s.low=s.low+s.f*s.band; s.high=i-s.low-s.d1*s.band; s.band=s.band+s.fb*s.high
        y=s.hp*s.high+s.bp*s.band+s.lp*s.low
        if s.sine: return wrap16(trunc(32767*math.sin(y*1.5707963267948966)))
        k=max(-65535,min(65535,trunc(y*32767))); t=sc[k]
        return wrap16(s.sm.apply(t) if s.sm.en else t)
def signal(i):
    # square wave with a ramp riding on it
    sq = 20000 if (i//23)%2==0 else -20000
    return wrap16(sq + (i*977)%9040 - 4500)
configs={
 'OneStage':dict(args=(80,200,255,100,50,0,1,0,0,95,0),mod=None),
 'TwoStageDrivenSmoothed':dict(args=(120,255,200,128,64,30,200,1,0,80,1),mod=lambda i:(i%50)-20),
 'SineFold':dict(args=(160,100,255,0,0,0,255,0,1,100,0),mod=None),
}
N = 64


def cases():
    out = []
    for name, c in configs.items():
        f = F()
        f.configure(*c['args'])
        vals = []
        for i in range(N):
            if c['mod']:
                f.setoff(c['mod'](i))
            vals.append(f.process(signal(i)))
        st = ', '.join(v.hex() for v in (f.low, f.band, f.high, f.low1, f.band1, f.high1))
        out.append('{"%s", {%s}, %s, {%s}, {%s}},' % (
            name, ', '.join(map(str, c['args'])), 'true' if c['mod'] else 'false',
            ', '.join(map(str, vals)), st))
    return '\n'.join(out)


if __name__ == '__main__':
    print(cases())
